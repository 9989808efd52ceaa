// Runs the built rowsplit in a fresh folder per case and compares everything it leaves behind:
// the exact set of files with their bytes, standard output, standard error and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "split_run.h"
#include "temp_dir.h"

using namespace std::string_literals;

namespace {

using Files = std::map<std::string, std::string>;

const char *const kUsage =
    "Usage: rowsplit -f FIELD [OPTIONS]... [FILE]\n"
    "Break CSV records into multiple files based on the value of the specified field\n"
    "\n"
    "  -c, --print-counts           don't break file, just print counts by value\n"
    "  -d, --delimiter=DELIM_CHAR   use DELIM_CHAR instead of comma as delimiter\n"
    "                               (\\t for a tab)\n"
    "  -f, --field=FIELD            field name or number to break on\n"
    "  -h, --header                 print the header record to each file created\n"
    "  -q, --quote=QUOTE_CHAR       use QUOTE_CHAR instead of double quote as quote\n"
    "                               character\n"
    "  -r, --remove-break-field     do not print the break field to created files\n"
    "  -s, --strict                 enforce strict mode, mal-formed CSV files will\n"
    "                               cause an error\n"
    "  -S, --suffix                 the suffix to use for the created files\n"
    "                               the default is .csv (.csv.gz, .csv.zst with -z)\n"
    "  -z, --compress=FORMAT        write the created files compressed, FORMAT being\n"
    "                               gzip or zstd\n"
    "  -P, --prefix                 the prefix to use for the created files\n"
    "  -j, --jobs=N                 read a large file on N threads (default: one\n"
    "                               per CPU)\n"
    "      --json                   with -c, print one JSON object per value\n"
    "      --progress               show the bytes read so far on standard error\n"
    "      --no-sync                do not sync the files to the disk (for scratch\n"
    "                               output: a power cut may leave them incomplete)\n"
    "      --version                display version information and exit\n"
    "      --help                   display this help and exit\n";

const char *const kHint = "Try `rowsplit --help for more information.\n";
const char *const kParseError =
    "Error while parsing file: error parsing data while strict checking enabled\n";

// One output line of plain fields (no quote bytes inside): each field quoted, comma-separated.
std::string line(const std::vector<std::string> &fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) s += ',';
        s += '"' + fields[i] + '"';
    }
    return s + '\n';
}

// The small input used by most routing cases.
const std::string kCities = "name,city\nann,oslo\nbob,rome\ncy,oslo\n";
const std::string kHeader = line({"name", "city"});
const std::string kAnn = line({"ann", "oslo"});
const std::string kBob = line({"bob", "rome"});
const std::string kCy = line({"cy", "oslo"});

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;  // standard input
    Files before;  // files in the folder before the run (input files among them)
    Files after;  // every file in the folder after the run
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> dirs = {};  // folders made before the run
    // The option parser prints a diagnostic of its own before the hint: compare only the end.
    bool err_is_suffix = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RowsplitCase : public ::testing::TestWithParam<Case> {};

TEST_P(RowsplitCase, LeavesExactlyTheExpectedFilesAndOutput) {
    const Case &c = GetParam();
    TempDir dir;
    for (const auto &d : c.dirs) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    for (const auto &f : c.before) dir.write(f.first, f.second);

    ProgramResult r = run_program(split_run(dir, c.args, c.input));

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err_is_suffix) {
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        EXPECT_GT(r.err.size(), c.err.size()) << "the option parser's own diagnostic is missing";
    } else {
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.files(), c.after);
}

// Routing by mode, field by number and by name, and the line format.
const Case kRouting[] = {
    {"NameMakesFirstRecordTheHeader",
     {"-f", "city"},
     kCities,
     {},
     {{"oslo.csv", kHeader + kAnn + kCy}, {"rome.csv", kHeader + kBob}},
     "",
     "",
     0},
    {"NumberWithoutHeaderRoutesFirstRecord",
     {"-f", "2"},
     kCities,
     {},
     {{"city.csv", kHeader}, {"oslo.csv", kAnn + kCy}, {"rome.csv", kBob}},
     "",
     "",
     0},
    {"NumberWithHeaderOption",
     {"-f", "2", "--header"},
     kCities,
     {},
     {{"oslo.csv", kHeader + kAnn + kCy}, {"rome.csv", kHeader + kBob}},
     "",
     "",
     0},
    {"CountsByNameSkipHeader", {"-f", "city", "-c"}, kCities, {}, {}, "rome: 1\noslo: 2\n", "", 0},
    {"CountsWithoutHeaderCountFirstRecord",
     {"--print-counts", "-f", "2"},
     kCities,
     {},
     {},
     "rome: 1\noslo: 2\ncity: 1\n",
     "",
     0},
    {"CountsWithHeaderOption",
     {"-c", "-h", "-f", "2"},
     kCities,
     {},
     {},
     "rome: 1\noslo: 2\n",
     "",
     0},
    {"CountsNewestValueFirst",
     {"-c", "-f", "1"},
     "x\ny\nx\nz\n",
     {},
     {},
     "z: 1\ny: 1\nx: 2\n",
     "",
     0},
    // Values with a quote, a backslash, a control byte and a byte that is not UTF-8.
    {"CountsAsJsonLines",
     {"-c", "-f", "1", "--json"},
     "x\n\"a\"\"\\\x01\"\n\xe9\nx\n",
     {},
     {},
     "{\"value\":\"\\u00e9\",\"count\":1}\n{\"value\":\"a\\\"\\\\\\u0001\",\"count\":1}\n"
     "{\"value\":\"x\",\"count\":2}\n",
     "",
     0},
    {"TabDelimiterTypedAsBackslashT",
     {"-c", "-f", "2", "-d", "\\t"},
     "a\tb\nc\tb,d\n",
     {},
     {},
     "b,d: 1\nb: 1\n",
     "",
     0},
    {"RemoveBreakFieldFromHeaderAndRecords",
     {"-f", "2", "-h", "-r"},
     kCities,
     {},
     {{"oslo.csv", line({"name"}) + line({"ann"}) + line({"cy"})},
      {"rome.csv", line({"name"}) + line({"bob"})}},
     "",
     "",
     0},
    {"RemoveFirstFieldAndLoneBreakField",
     {"-f", "1", "--remove-break-field"},
     "a,b,c\nx\n",
     {},
     {{"a.csv", line({"b", "c"})}, {"x.csv", "\n"}},
     "",
     "",
     0},
    {"RemoveLastField", {"-f", "3", "-r"}, "a,b,c\n", {}, {{"c.csv", line({"a", "b"})}}, "", "", 0},
    {"FieldNamedByHeaderAfterOtherFields",
     {"-f", "k", "-r"},
     "a,k,b\n1,x,2\n",
     {},
     {{"x.csv", line({"a", "b"}) + line({"1", "2"})}},
     "",
     "",
     0},
    {"FirstOfTwoMatchingHeaderFieldsWins",
     {"-f", "k"},
     "k,k\na,b\n",
     {},
     {{"a.csv", line({"k", "k"}) + line({"a", "b"})}},
     "",
     "",
     0},
    {"LaterFieldOptionWins",
     {"-f", "1", "-f", "2"},
     "a,b\n",
     {},
     {{"b.csv", line({"a", "b"})}},
     "",
     "",
     0},
    {"OtherDialectIsKeptInOutput",
     {"-d", ";", "-q", "'", "-f", "1"},
     "k;'it''s';a,b;say \"hi\"\n",
     {},
     {{"k.csv", "'k';'it''s';'a,b';'say \"hi\"'\n"}},
     "",
     "",
     0},
    {"QuotesDoubledAndSpecialBytesKept",
     {"-f", "1"},
     "k,\"x\r\ny\",\"q\"\"q\"\nk,\"a,b\"\n",
     {},
     {{"k.csv", "\"k\",\"x\r\ny\",\"q\"\"q\"\n\"k\",\"a,b\"\n"}},
     "",
     "",
     0},
    {"EmptyFieldsComeOutAsTwoQuotes",
     {"-f", "2"},
     ",x,\n",
     {},
     {{"x.csv", "\"\",\"x\",\"\"\n"}},
     "",
     "",
     0},
    {"CrLfInputGivesLfLines",
     {"-f", "1"},
     "a,1\r\nb,2\r\na,3\r\n",
     {},
     {{"a.csv", line({"a", "1"}) + line({"a", "3"})}, {"b.csv", line({"b", "2"})}},
     "",
     "",
     0},
    {"LastRecordWithoutTerminator",
     {"-f", "1"},
     "a,1\nb,2",
     {},
     {{"a.csv", line({"a", "1"})}, {"b.csv", line({"b", "2"})}},
     "",
     "",
     0},
    {"EmptyLinesAreNoRecords",
     {"-f", "1", "-h"},
     "\n\r\n  \nk,v\n\nb,2\n\n",
     {},
     {{"b.csv", line({"k", "v"}) + line({"b", "2"})}},
     "",
     "",
     0},
    {"RecordsWithoutBreakFieldDropped",
     {"-f", "3"},
     "a,b,x\nshort\nc,d,x\ne,f\n",
     {},
     {{"x.csv", line({"a", "b", "x"}) + line({"c", "d", "x"})}},
     "",
     "",
     0},
    {"RecordsWithoutBreakFieldNotCounted",
     {"-f", "3", "-c"},
     "a,b,x\nshort\nc,d,x\ne,f\n",
     {},
     {},
     "x: 2\n",
     "",
     0},
    {"FieldNumberBeyondEveryRecord", {"-f", "9"}, "a,b\nc,d\n", {}, {}, "", "", 0},
    {"FieldNumberTooLargeForUnsignedLong",
     {"-f", "99999999999999999999999999"},
     "a,b\n",
     {},
     {},
     "",
     "",
     0},
    {"ShorterRecordDoesNotWriteStaleFields",
     {"-f", "1"},
     "a,1,2,3\na,4\n",
     {},
     {{"a.csv", line({"a", "1", "2", "3"}) + line({"a", "4"})}},
     "",
     "",
     0},
    {"HeaderAndRecordsKeepTheirOwnWidths",
     {"-f", "1", "-h"},
     "k\na,b,c\n",
     {},
     {{"a.csv", line({"k"}) + line({"a", "b", "c"})}},
     "",
     "",
     0},
    {"CaseAndSpacesMakeDistinctValues",
     {"-f", "1"},
     "Oslo,1\noslo,2\n\" oslo\",3\n\"oslo \",4\n  oslo  ,5\n",
     {},
     {{"Oslo.csv", line({"Oslo", "1"})},
      {"oslo.csv", line({"oslo", "2"}) + line({"oslo", "5"})},
      {" oslo.csv", line({" oslo", "3"})},
      {"oslo .csv", line({"oslo ", "4"})}},
     "",
     "",
     0},
    {"EmptyValueGoesToSuffixOnlyFile",
     {"-f", "1"},
     ",1\nx,2\n\"\",3\n",
     {},
     {{".csv", line({"", "1"}) + line({"", "3"})}, {"x.csv", line({"x", "2"})}},
     "",
     "",
     0},
    {"ValueEndsAtFirstNulByte",
     {"-f", "1"},
     "a\0b,1\na\0c,2\n"s,
     {},
     {{"a.csv", "\"a\0b\",\"1\"\n\"a\0c\",\"2\"\n"s}},
     "",
     "",
     0},
    {"PrefixAndSuffix",
     {"-P", "pre_", "--suffix", ".txt", "-f", "1"},
     "a,1\nb,2\n",
     {},
     {{"pre_a.txt", line({"a", "1"})}, {"pre_b.txt", line({"b", "2"})}},
     "",
     "",
     0},
    {"PrefixFolder",
     {"--prefix=out/", "-S", "", "-f", "1"},
     "a,1\n",
     {},
     {{"out/a", line({"a", "1"})}},
     "",
     "",
     0,
     {"out"}},
    {"ExistingOutputFileIsTruncated",
     {"-f", "1"},
     "a,1\n",
     {{"a.csv", "old contents\n"}},
     {{"a.csv", line({"a", "1"})}},
     "",
     "",
     0},
    {"EmptyInput", {"-f", "city"}, "", {}, {}, "", "", 0},
    {"EmptyInputCounts", {"-f", "1", "-c"}, "", {}, {}, "", "", 0},
    {"FileOperand",
     {"-f", "1", "in.csv"},
     "",
     {{"in.csv", "a,1\n"}},
     {{"in.csv", "a,1\n"}, {"a.csv", line({"a", "1"})}},
     "",
     "",
     0},
    {"DashIsAnOrdinaryFileName",
     {"-f", "1", "-"},
     "stdin,1\n",
     {{"-", "a,1\n"}},
     {{"-", "a,1\n"}, {"a.csv", line({"a", "1"})}},
     "",
     "",
     0},
    {"FlagOptionsConsumeNoArgument",
     {"-f", "1", "--remove-break-field", "in.csv", "--header"},
     "",
     {{"in.csv", "h,i\na,1\n"}},
     {{"in.csv", "h,i\na,1\n"}, {"a.csv", "\"i\"\n\"1\"\n"}},
     "",
     "",
     0},
    {"WithoutStrictUnterminatedQuoteIsData",
     {"-f", "1"},
     "a,1\n\"open",
     {},
     {{"a.csv", line({"a", "1"})}, {"open.csv", line({"open"})}},
     "",
     "",
     0},
};
INSTANTIATE_TEST_SUITE_P(Routing, RowsplitCase, ::testing::ValuesIn(kRouting),
                         [](const auto &info) { return info.param.name; });

// Every way a run can fail, and the command-line paths that end it early.
const Case kFailures[] = {
    {"JsonWithoutCounts",
     {"-f", "1", "--json"},
     "x\n",
     {},
     {},
     "",
     "--json goes with -c only\n",
     1},
    {"Help", {"--help"}, "", {}, {}, kUsage, "", 0},
    {"HelpBeforeBadDelimiter", {"--help", "-d", ""}, "", {}, {}, kUsage, "", 0},
    {"BadDelimiterBeforeHelp",
     {"-d", "", "--help"},
     "",
     {},
     {},
     "",
     "delimiter must be exactly one byte long\n",
     1},
    {"TwoByteQuote",
     {"-f", "1", "-q", "ab"},
     "a\n",
     {},
     {},
     "",
     "delimiter must be exactly one byte long\n",
     1},
    {"UnknownOption", {"-x", "-f", "1"}, "a\n", {}, {}, "", kHint, 1, {}, true},
    {"UnknownLongOption", {"--bogus", "-f", "1"}, "a\n", {}, {}, "", kHint, 1, {}, true},
    {"MissingArgument", {"-f"}, "a\n", {}, {}, "", kHint, 1, {}, true},
    {"NoArguments", {}, "a\n", {}, {}, "", "Must specify a field to break on\n", 1},
    {"JobsZero",
     {"-f", "1", "-j", "0"},
     "a\n",
     {},
     {},
     "",
     "jobs must be a positive whole number\n",
     1},
    {"JobsNotANumber",
     {"-f", "1", "--jobs=2x"},
     "a\n",
     {},
     {},
     "",
     "jobs must be a positive whole number\n",
     1},
    {"TwoOperands",
     {"-f", "1", "a.txt", "b.txt"},
     "",
     {{"a.txt", "x\n"}, {"b.txt", "y\n"}},
     {{"a.txt", "x\n"}, {"b.txt", "y\n"}},
     "",
     kHint,
     1},
    {"InputCannotBeOpened",
     {"-f", "1", "missing.csv"},
     "",
     {},
     {},
     "",
     "Could not open file missing.csv: No such file or directory\n",
     1},
    {"StrictUnterminatedQuoteRemovesCreatedFiles",
     {"-s", "-f", "1"},
     "a,1\nb,2\n\"open",
     {},
     {},
     "",
     kParseError,
     1},
    {"StrictMalformedQuoteRemovesCreatedFiles",
     {"--strict", "-f", "1", "-h"},
     "k,v\na,1\nb\"x,2\n",
     {},
     {},
     "",
     kParseError,
     1},
    {"CountsFailureRemovesNoFile",
     {"-c", "-s", "-f", "1"},
     "a,1\n\"open",
     {{"a.csv", "earlier run\n"}},
     {{"a.csv", "earlier run\n"}},
     "",
     kParseError,
     1},
    {"ExistingFileKeptWhenTheRunFails",
     {"-s", "-f", "1"},
     "a,1\nb,2\n\"open",
     {{"a.csv", "earlier run\n"}},
     {{"a.csv", "earlier run\n"}},
     "",
     kParseError,
     1},
    {"NameNotInHeader",
     {"-f", "nope"},
     "a,b\nc,d\n",
     {},
     {},
     "",
     "Couldn't find field 'nope'\n",
     1},
    {"SlashInValue",
     {"-f", "1"},
     "x,1\na/b,2\n",
     {},
     {},
     "",
     "Failed to open file a/b.csv: Invalid argument\n",
     1},
    {"BackslashInValue",
     {"-f", "1"},
     "x,1\na\\b,2\n",
     {},
     {},
     "",
     "Failed to open file a\\b.csv: Invalid argument\n",
     1},
    {"SlashInValueIsFineWhenCounting", {"-f", "1", "-c"}, "a/b,1\n", {}, {}, "a/b: 1\n", "", 0},
    {"PrefixFolderMissing",
     {"-P", "missing/", "-f", "1"},
     "a,1\n",
     {},
     {},
     "",
     "Failed to open file missing/a.csv: No such file or directory\n",
     1},
    {"OpenFailureAfterFirstFileRemovesIt",
     {"-P", "ro/", "-f", "1"},
     "a,1\nb,2\n",
     {},
     {},
     "",
     "Failed to open file ro/b.csv: Is a directory\n",
     1,
     {"ro", "ro/b.csv"}},
    // Mended: a field number of 0 would write through no stream at all.
    {"FieldZero", {"-f", "0"}, "a,b\n", {}, {}, "", "Field number must be at least 1\n", 1},
    {"FieldEmpty", {"-f", ""}, "a,b\n", {}, {}, "", "Field number must be at least 1\n", 1},
    {"FieldZeros", {"--field=000"}, "a,b\n", {}, {}, "", "Field number must be at least 1\n", 1},
    {"FieldZeroRefusedBeforeInputIsOpened",
     {"-f", "0", "missing.csv"},
     "",
     {},
     {},
     "",
     "Field number must be at least 1\n",
     1},
    {"FieldZeroCountsNothing", {"-f", "0", "-c"}, "a,b\n", {}, {}, "", "", 0},
    // Mended: a name is looked for in the header record only.
    {"NameOnlyInLaterRecord",
     {"-f", "city"},
     "a,b\nx,city\ny,z\n",
     {},
     {},
     "",
     "Couldn't find field 'city'\n",
     1},
    {"HeaderOnlyWithUnknownName",
     {"-f", "nope"},
     "a,b\n",
     {},
     {},
     "",
     "Couldn't find field 'nope'\n",
     1},
    {"HeaderOnlyWithUnknownNameCounts",
     {"-c", "-f", "nope"},
     "a,b\n",
     {},
     {},
     "",
     "Couldn't find field 'nope'\n",
     1},
    {"HeaderOnlyWithKnownName", {"-f", "b"}, "a,b\n", {}, {}, "", "", 0},
    // Mended: a read error is not the end of the input.
    {"InputIsAFolder",
     {"-f", "1", "d"},
     "",
     {},
     {},
     "",
     "Error reading file d: Is a directory\n",
     1,
     {"d"}},
    // Mended: no output file may be created over the input.
    {"ValueNamesTheInputFile",
     {"-f", "1", "data.csv"},
     "",
     {{"data.csv", "x,1\ndata,2\n"}},
     {{"data.csv", "x,1\ndata,2\n"}},
     "",
     "Refusing to overwrite the input file data.csv\n",
     1},
    {"ValueNamesTheInputThroughPrefix",
     {"-P", "sub/", "-S", "", "-f", "1", "sub/in"},
     "",
     {{"sub/in", "x,1\nin,2\n"}},
     {{"sub/in", "x,1\nin,2\n"}},
     "",
     "Refusing to overwrite the input file sub/in\n",
     1,
     {"sub"}},
    {"ValueNamingTheInputIsFineWhenCounting",
     {"-c", "-f", "1", "data.csv"},
     "",
     {{"data.csv", "data,2\n"}},
     {{"data.csv", "data,2\n"}},
     "data: 1\n",
     "",
     0},
};
INSTANTIATE_TEST_SUITE_P(Failures, RowsplitCase, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return info.param.name; });

TEST(Rowsplit, VersionGoesToStandardError) {
    TempDir dir;
    ProgramResult r = run_program(split_run(dir, {"--version", "-f", "1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string first = "rowsplit (brindle) 0.9.3\nCompiled with fieldwick version 3.1.0\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first);
    EXPECT_GT(r.err.size(), first.size()) << "the notice block is missing";
    EXPECT_TRUE(dir.files().empty());
}

TEST(Rowsplit, CountsThatCannotBeWrittenFail) {
    TempDir dir;
    ProgramRun run = split_run(dir, {"-c", "-f", "1"}, "a\nb\n");
    run.stdout_path = "/dev/full";
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write error: No space left on device\n");
}

// More distinct values than streams may be open: files are closed and reopened for appending,
// and each must still hold exactly its own records, in input order, under a single header.
TEST(Rowsplit, MoreValuesThanOpenStreams) {
    TempDir dir;
    const int values = 30;
    std::string input = "key,n\n";
    Files expected;
    for (int i = 0; i < 300; i++) {
        std::string key = "v" + std::to_string((i * 7) % values);
        input += key + "," + std::to_string(i) + "\n";
        std::string &file = expected[key + ".csv"];
        if (file.empty()) file = line({"key", "n"});
        file += line({key, std::to_string(i)});
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(values));
    dir.write("in.csv", input);
    expected["in.csv"] = input;

    ProgramRun run = split_run(dir, {"-h", "-f", "1", "in.csv"});
    run.max_open_files = 8;
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.files(), expected);
}

TEST(Rowsplit, ValueNamesTheFileRedirectedToStandardInput) {
    TempDir dir;
    const std::string input = "x,1\ndata,2\n";
    dir.write("data.csv", input);
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c", "exec \"$0\" -f 1 < data.csv", ROWSPLIT_PATH};
    run.cwd = dir.path();
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing to overwrite the input file data.csv\n");
    EXPECT_EQ(dir.files(), (Files{{"data.csv", input}}));
}

TEST(Rowsplit, ValueNamesAHardLinkOfTheInput) {
    TempDir dir;
    const std::string input = "x,1\nalias,2\n";
    dir.write("data.csv", input);
    ASSERT_EQ(link(dir.file("data.csv").c_str(), dir.file("alias.csv").c_str()), 0);
    ProgramResult r = run_program(split_run(dir, {"-f", "1", "data.csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing to overwrite the input file alias.csv\n");
    EXPECT_EQ(dir.files(), (Files{{"data.csv", input}, {"alias.csv", input}}));
}

std::string big_records(const std::string &key, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += key + "," + std::string(40, 'x') + "\n";
    return s;
}

// Two values whose names lead to one file, as "Oslo" and "oslo" do on a case-insensitive file
// system; here a link made before the run plays that part. The second value must not truncate
// or share the first value's file: the run fails and removes what it created.
TEST(Rowsplit, SecondValueThroughASymlinkToAFileOfTheRun) {
    TempDir dir;
    ASSERT_EQ(symlink("a.csv", dir.file("b.csv").c_str()), 0);
    ProgramResult r = run_program(split_run(dir, {"-f", "1"}, "a,1\nb,2\na,3\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing to write two values into one file: b.csv is a.csv\n");
    EXPECT_TRUE(dir.files().empty());
    struct stat st;
    ASSERT_EQ(lstat(dir.file("b.csv").c_str(), &st), 0) << "the link was not the run's to remove";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Rowsplit, SecondValueThroughAHardLinkLeavesBothNamesAsTheyWere) {
    // a.csv exists before the run and b.csv is a second name of it. Far more "a" lines than any
    // write buffer holds come before "b", so some of them are on their way to disk when b's file
    // is looked at: the refusal must leave the one file, under both names, as it was.
    TempDir dir;
    dir.write("a.csv", "earlier run\n");
    ASSERT_EQ(link(dir.file("a.csv").c_str(), dir.file("b.csv").c_str()), 0);
    ProgramResult r = run_program(split_run(dir, {"-f", "1"}, big_records("a", 5000) + "b,1\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing to write two values into one file: b.csv is a.csv\n");
    EXPECT_EQ(dir.files(), (Files{{"a.csv", "earlier run\n"}, {"b.csv", "earlier run\n"}}));
    struct stat st;
    ASSERT_EQ(stat(dir.file("a.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// Output that does not reach the disk must fail the run. The limit stops big.csv part of the way;
// the small files stay within it but are removed with the rest. By default the wrapper ignores
// SIGXFSZ before it starts rowsplit; with default_sigxfsz the signal keeps its default action (it
// would kill the process), as under a user's `ulimit -f`, and rowsplit has to ignore it itself.
ProgramRun limited_run(const TempDir &dir, std::vector<std::string> args, std::string input,
                       unsigned long limit, bool default_sigxfsz = false) {
    ProgramRun run = split_run(dir, std::move(args), std::move(input));
    run.program = FSIZE_LIMIT_PATH;
    run.argv0 = "";
    run.args.insert(run.args.begin(), {std::to_string(limit), ROWSPLIT_PATH});
    if (default_sigxfsz) run.args.insert(run.args.begin(), "--default-sigxfsz");
    return run;
}

TEST(Rowsplit, WriteFailureAtTheEndOfTheRunFails) {
    for (bool default_sigxfsz : {false, true}) {
        SCOPED_TRACE(default_sigxfsz ? "SIGXFSZ at its default action" : "SIGXFSZ ignored");
        TempDir dir;
        ProgramResult r = run_program(limited_run(
            dir, {"-f", "1"}, "small,1\n" + big_records("big", 500), 4096, default_sigxfsz));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Failed to write file big.csv: File too large\n");
        EXPECT_TRUE(dir.files().empty());
    }
}

TEST(Rowsplit, WriteFailureOfAFileClosedToFreeAStreamFails) {
    // big.csv is the earliest-seen value, so it is the stream given back when the other values
    // need one; its value never comes again, so only that close can notice the lost bytes.
    TempDir dir;
    std::string input = big_records("big", 500);
    for (int i = 0; i < 20; i++) input += "v" + std::to_string(i) + ",1\n";
    ProgramRun run = limited_run(dir, {"-f", "1"}, input, 4096);
    run.max_open_files = 8;
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write file big.csv: File too large\n");
    EXPECT_TRUE(dir.files().empty());
}

TEST(Rowsplit, WithinTheFileSizeLimitTheRunSucceeds) {
    // The same wrapper with room to spare: the failures above are the limit's doing.
    TempDir dir;
    ProgramResult r = run_program(limited_run(dir, {"-f", "1"}, big_records("big", 3), 4096));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string row = line({"big", std::string(40, 'x')});
    EXPECT_EQ(dir.files(), (Files{{"big.csv", row + row + row}}));
}

// The clean-up of a failed run deletes only regular files: a value that names a device node
// under the prefix must not take the node with it.
TEST(Rowsplit, FailedRunKeepsDeviceNodes) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    const std::string node = dir.file("nul");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);

    ProgramResult r =
        run_program(split_run(dir, {"-S", "", "-s", "-f", "1"}, "a,1\nnul,2\nb,3\n\"open"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kParseError);
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the device node was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_TRUE(dir.files().empty()) << "the regular files a and b must be removed";
}

}  // namespace
