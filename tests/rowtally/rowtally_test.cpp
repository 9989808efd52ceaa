// rowtally run as a user runs it: options, operands, standard input, and the exact bytes it prints.
#include <gtest/gtest.h>

#include <string>

#include "program_case.h"

namespace {

// What --help prints on standard output when the program is started as rowtally. The first line is
// 36 bytes long with its line feed, and HelpUsesTheNameAsTyped cuts it off with substr(36) to put
// a line with ./rt in its place. A change to the first line therefore needs a new number there,
// while the lines below it can change freely. The doubled backslash prints as a backslash and a t,
// the two characters a user types for a tab.
const std::string usage_text =
    "Usage: rowtally [OPTION]... FILE...\n"
    "Print the number of fields and rows in a CSV file.\n"
    "  -f, --fields           print only the number of fields\n"
    "  -r, --rows             print only the number of rows\n"
    "  -d, --delimiter=DELIM  use DELIMITER as the field delimiter instead of comma\n"
    "                         (\\t for a tab)\n"
    "  -q, --quote=QUOTE      use QUOTE as the quote character instead of double quote\n"
    "  -j, --jobs=N           read a large file on N threads (default: one per CPU)\n"
    "      --progress         show the bytes read so far on standard error\n"
    "      --json             print one JSON object per input and one for the total\n"
    "      --version          display version information and exit\n"
    "      --help             display this help and exit\n";

// Expected on standard error, with exit status 1 and nothing on standard output, for an empty
// delimiter as well as one of two bytes. A bad quote gets the same words, so the text says
// delimiter even for -q. The backslash and t pair is the exception that is two bytes long and
// still accepted. Options take effect in the order given: -d with an empty value before --help
// ends with this message, whereas --help before it prints the help and exits before the bad value
// matters.
const std::string one_byte = "delimiter must be exactly one byte long\n";
// Linux fails every write to /dev/full with ENOSPC, whose text ends this message. The cases that
// send standard output there expect exit status 1, for counts and for the help alike, so lost
// output is never reported as success. When an input cannot be opened either, its own message
// comes first and this one follows, because the counts already gathered are still written out on
// the way to the error exit. The version text goes to standard error, so a full standard output
// does not disturb it and the status stays 0.
const std::string full = "write error: No space left on device\n";

// Builds n records of three fields each, the first quoted with a comma inside that must not split
// it. For n = 5000 the right answer is 5000 rows and 15000 fields; a reader that lost track of the
// quotes and split at that comma would count 20000 instead. An n of 0 gives an empty string.
std::string many_records(int n) {
    std::string s;
    // A record takes 19 bytes plus the digits of i, so record 0 has 20 bytes and record 4999 has
    // 23. With 5000 records that makes 113890 bytes, far more than the 1024 of the ExactlyOneChunk
    // input. As the length is not constant, block boundaries fall at varying places in a record,
    // inside quotes, at delimiters and next to line feeds. Keep the number in the text if the
    // record is ever changed, or that variety goes.
    for (int i = 0; i < n; i++) s += "\"row " + std::to_string(i) + ", quoted\",b,c\n";
    return s;
}

// Holds no state of its own; the three instantiations below, Counting, Options and Failures, feed
// their cases to the single test body. The members of a ProgramCase are given by position: name,
// arguments, standard input, files, folders, expected output, expected error text, exit status and
// so on. A case that needs a late member must spell out those before it, as HelpUsesTheNameAsTyped
// does to reach the name the program is started under. The names feed gtest's test names, so keep
// them unique within an instantiation and made of letters and digits.
class Rowtally : public testing::TestWithParam<ProgramCase> {};

// Expected lines give rows, then fields, each right-aligned in 8 columns with a space after it,
// then the input's name, which is empty when standard input is read for want of an operand. Blank
// lines add neither rows nor fields, but an empty field counts: "a,\n,\n" is 2 rows and 4 fields.
// Plain output has a total only for two or more operands, while --json ends with one even for a
// single input. A file that cannot be opened ends the run without a total; a read error skips that
// input and goes on, with status 1.
TEST_P(Rowtally, Run) { run_case(ROWTALLY_PATH, "rowtally", GetParam()); }

// What counts as a row and as a field, and how the counts are printed.
INSTANTIATE_TEST_SUITE_P(
    Counting, Rowtally,
    testing::Values(
        ProgramCase{
            "TwoLines", {"t.csv"}, "", {{"t.csv", "a,b\nc,d\n"}}, {}, "       2        4 t.csv\n"},
        ProgramCase{"NoLastLineFeed",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a,b\nc,d"}},
                    {},
                    "       2        4 t.csv\n"},
        ProgramCase{"StdinHasAnEmptyName", {}, "a,b\nc,d\n", {}, {}, "       2        4 \n"},
        ProgramCase{
            "DashIsStdinUnderItsOwnName", {"-"}, "a,b,c\n", {}, {}, "       1        3 -\n"},
        ProgramCase{"EmptyInput", {}, "", {}, {}, "       0        0 \n"},
        ProgramCase{"BlankLinesAddNothing",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a,b\n\n\n"}},
                    {},
                    "       1        2 t.csv\n"},
        ProgramCase{"CrLfAndBlankOnlyLines",
                    {"-"},
                    "a,b\r\n \t \r\nc\r\n\r\n",
                    {},
                    {},
                    "       2        3 -\n"},
        ProgramCase{
            "TrailingDelimiterIsAnEmptyField", {"-"}, "a,\n,\n", {}, {}, "       2        4 -\n"},
        ProgramCase{"QuotedDelimiterAndLineFeedAreData",
                    {"-"},
                    "\"a,b\nc\",\"\"\"\"\nx\n",
                    {},
                    {},
                    "       2        3 -\n"},
        ProgramCase{"UnclosedQuoteIsNoError", {"-"}, "a,\"b\nc,d", {}, {}, "       1        2 -\n"},
        ProgramCase{"MalformedQuotingIsData",
                    {"-"},
                    "ab\"c,d\n\"x\"y,z\n",
                    {},
                    {},
                    "       2        3 -\n"},
        ProgramCase{"ExactlyOneChunk",
                    {"-"},
                    std::string(1020, 'x') + ",y\nz",
                    {},
                    {},
                    "       2        3 -\n"},
        ProgramCase{"RecordsAcrossManyChunks",
                    {"big.csv"},
                    "",
                    {{"big.csv", many_records(5000)}},
                    {},
                    "    5000    15000 big.csv\n"},
        ProgramCase{"FieldLongerThanAChunk",
                    {"-"},
                    "\"" + std::string(4000, ',') + "\n" + std::string(4000, 'q') + "\",b\n",
                    {},
                    {},
                    "       1        2 -\n"},
        ProgramCase{
            "FieldsOnly", {"-f", "t.csv"}, "", {{"t.csv", "a,b\nc,d\n"}}, {}, "       4 t.csv\n"},
        ProgramCase{
            "RowsOnly", {"--rows", "t.csv"}, "", {{"t.csv", "a,b\nc,d\n"}}, {}, "       2 t.csv\n"},
        ProgramCase{"BothFlagsStillRowsFirst",
                    {"-f", "-r", "t.csv"},
                    "",
                    {{"t.csv", "a,b\nc,d\n"}},
                    {},
                    "       2        4 t.csv\n"},
        ProgramCase{
            "BothFlagsCombined", {"-fr", "--fields"}, "a\n", {}, {}, "       1        1 \n"},
        ProgramCase{"OneOperandNoTotals",
                    {"a.csv"},
                    "",
                    {{"a.csv", "a\n"}},
                    {},
                    "       1        1 a.csv\n"},
        ProgramCase{"TotalsForTwoOrMore",
                    {"a.csv", "b.csv", "a.csv"},
                    "",
                    {{"a.csv", "a,b\n"}, {"b.csv", "c\nd,e,f\n"}},
                    {},
                    "       1        2 a.csv\n       2        4 b.csv\n       1        2 a.csv\n"
                    "       4        8 total\n"},
        ProgramCase{"TotalsFollowThePrintFlags",
                    {"-f", "a.csv", "b.csv"},
                    "",
                    {{"a.csv", "a,b\n"}, {"b.csv", "c\nd,e,f\n"}},
                    {},
                    "       2 a.csv\n       4 b.csv\n       6 total\n"},
        ProgramCase{"OperandsAfterOptionsAnywhere",
                    {"a.csv", "-r", "b.csv"},
                    "",
                    {{"a.csv", "a,b\n"}, {"b.csv", "c\nd,e,f\n"}},
                    {},
                    "       1 a.csv\n       2 b.csv\n       3 total\n"},
        ProgramCase{"DashTwiceSecondIsEmpty",
                    {"-", "t.csv", "-"},
                    "a,b\nc\n",
                    {{"t.csv", "x\n"}},
                    {},
                    "       2        3 -\n       1        1 t.csv\n       0        0 -\n"
                    "       3        4 total\n"}),
    case_name);

// Delimiter and quote byte options.
INSTANTIATE_TEST_SUITE_P(
    Options, Rowtally,
    testing::Values(
        ProgramCase{"SemicolonDelimiter", {"-d", ";"}, "a;b\n", {}, {}, "       1        2 \n"},
        ProgramCase{"SameInputDefaultDelimiter", {}, "a;b\n", {}, {}, "       1        1 \n"},
        ProgramCase{"TabDelimiterEmptyFieldBetween",
                    {"--delimiter=\t"},
                    "a\t\tb\n",
                    {},
                    {},
                    "       1        3 \n"},
        ProgramCase{"LaterDelimiterWins",
                    {"-d", ";", "--delimiter", "|"},
                    "a|b;c\n",
                    {},
                    {},
                    "       1        2 \n"},
        // A shell passes \t as two characters; they stand for a tab.
        ProgramCase{
            "BackslashTIsATabDelimiter", {"-d", "\\t"}, "a\tb c\n", {}, {}, "       1        2 \n"},
        ProgramCase{"JsonPerInputThenTheTotal",
                    {"--json", "-r", "a.csv", "-"},
                    "x\n",
                    {{"a.csv", "a,b\nc,d\n"}},
                    {},
                    "{\"file\":\"a.csv\",\"rows\":2,\"fields\":4}\n"
                    "{\"file\":\"-\",\"rows\":1,\"fields\":1}\n"
                    "{\"total\":true,\"rows\":3,\"fields\":5}\n"},
        ProgramCase{"JsonNamesStandardInputDash",
                    {"--json"},
                    "",
                    {},
                    {},
                    "{\"file\":\"-\",\"rows\":0,\"fields\":0}\n"
                    "{\"total\":true,\"rows\":0,\"fields\":0}\n"},
        ProgramCase{"SingleQuote", {"-q", "'"}, "'a,b',\"c,d\"\n", {}, {}, "       1        3 \n"},
        ProgramCase{
            "EmptyDelimiter", {"-d", "", "t.csv"}, "", {{"t.csv", ""}}, {}, "", one_byte, 1},
        ProgramCase{"TwoByteDelimiter", {"--delimiter=ab"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{"TwoByteQuoteSameWords", {"-q", "''"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{"HelpEndsBeforeABadDelimiter", {"--help", "-d", ""}, "", {}, {}, usage_text},
        ProgramCase{
            "BadDelimiterEndsBeforeHelp", {"-d", "", "--help"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{
            "HelpCountsNothing", {"t.csv", "--help"}, "", {{"t.csv", "a\n"}}, {}, usage_text},
        ProgramCase{"HelpUsesTheNameAsTyped",
                    {"--help"},
                    "",
                    {},
                    {},
                    "Usage: ./rt [OPTION]... FILE...\n" + usage_text.substr(36),
                    "",
                    0,
                    ErrMatch::exact,
                    "",
                    "./rt"},
        ProgramCase{"VersionAlwaysSaysRowtally",
                    {"--version", "t.csv"},
                    "",
                    {{"t.csv", "a\n"}},
                    {},
                    "",
                    version_text("rowtally"),
                    0,
                    ErrMatch::exact,
                    "",
                    "./tally-copy"}),
    case_name);

// Failures: which end the program, which let it go on, and what reaches standard error.
INSTANTIATE_TEST_SUITE_P(
    Failures, Rowtally,
    testing::Values(
        ProgramCase{"UndefinedOptionEndsBeforeAnyInput",
                    {"t.csv", "-x"},
                    "",
                    {{"t.csv", "a\n"}},
                    {},
                    "",
                    usage_hint("rowtally"),
                    1,
                    ErrMatch::after_getopt},
        ProgramCase{"UndefinedLongOption",
                    {"--totals"},
                    "a\n",
                    {},
                    {},
                    "",
                    usage_hint("rowtally"),
                    1,
                    ErrMatch::after_getopt},
        ProgramCase{"HintUsesTheNameAsTyped",
                    {"-z"},
                    "",
                    {},
                    {},
                    "",
                    usage_hint("bin/rt"),
                    1,
                    ErrMatch::after_getopt,
                    "",
                    "bin/rt"},
        ProgramCase{"DelimiterWithoutValue",
                    {"-d"},
                    "a\n",
                    {},
                    {},
                    "",
                    usage_hint("rowtally"),
                    1,
                    ErrMatch::after_getopt},
        ProgramCase{"QuoteWithoutValue",
                    {"--quote"},
                    "a\n",
                    {},
                    {},
                    "",
                    usage_hint("rowtally"),
                    1,
                    ErrMatch::after_getopt},
        ProgramCase{"MissingFileEndsTheRun",
                    {"a.csv", "missing.csv", "b.csv"},
                    "",
                    {{"a.csv", "a,b\n"}, {"b.csv", "c\n"}},
                    {},
                    "       1        2 a.csv\n",
                    "Failed to open file missing.csv: No such file or directory\n",
                    1},
        ProgramCase{"JsonTellsTheFailedInputAndStillEndsWithOne",
                    {"--json", "sub", "a.csv"},
                    "",
                    {{"a.csv", "a,b\n"}},
                    {"sub"},
                    "{\"file\":\"sub\",\"error\":\"Is a directory\"}\n"
                    "{\"file\":\"a.csv\",\"rows\":1,\"fields\":2}\n"
                    "{\"total\":true,\"rows\":1,\"fields\":2}\n",
                    "Error reading file sub: Is a directory\n",
                    1},
        // The run goes on, but a failure is never reported as success.
        ProgramCase{"DirectoryIsAReadErrorAndTheRunGoesOn",
                    {"a.csv", "sub", "b.csv"},
                    "",
                    {{"a.csv", "a,b\n"}, {"b.csv", "c\n"}},
                    {"sub"},
                    "       1        2 a.csv\n       1        1 b.csv\n       2        3 total\n",
                    "Error reading file sub: Is a directory\n",
                    1},
        ProgramCase{"ResultsToAFullDevice",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a\n"}},
                    {},
                    "",
                    full,
                    1,
                    ErrMatch::exact,
                    "/dev/full"},
        ProgramCase{"ErrorExitToAFullDevice",
                    {"a.csv", "missing.csv"},
                    "",
                    {{"a.csv", "a\n"}},
                    {},
                    "",
                    "Failed to open file missing.csv: No such file or directory\n" + full,
                    1,
                    ErrMatch::exact,
                    "/dev/full"},
        ProgramCase{
            "HelpToAFullDevice", {"--help"}, "", {}, {}, "", full, 1, ErrMatch::exact, "/dev/full"},
        ProgramCase{"VersionIgnoresAFullStdout",
                    {"--version"},
                    "",
                    {},
                    {},
                    "",
                    version_text("rowtally"),
                    0,
                    ErrMatch::exact,
                    "/dev/full"}),
    case_name);

}  // namespace
