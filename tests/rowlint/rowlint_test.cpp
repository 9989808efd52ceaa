// rowlint run as a user runs it: options, operands, standard input, and the exact bytes it prints.
#include <gtest/gtest.h>

#include <string>

#include "json_lines.h"
#include "program_case.h"

namespace {

// Starts the built rowlint executable on small inputs and compares what it prints, and its exit
// status, with expected values. Most checks are table rows: a ProgramCase holds the arguments, the
// input and the expected results, and one parameterized test body passes it to run_case. The
// suites group these rows by subject, from plain verdicts through chunk borders and options to
// failures. The RowlintJson tests build a ProgramRun themselves instead, since they read the
// output back into objects or compare two runs of the same input. Byte positions in the expected
// results count from 1 and start afresh with each input.
const std::string usage_text =
    "Usage: rowlint [OPTION]... [FILE]...\n"
    "Determine if file(s) are properly formed CSV files and display the position\n"
    "of the first offending byte if not.\n"
    "\n"
    "  -a, --all               report every malformed spot, not only the first\n"
    "  -d, --delimiter=DELIM   use DELIM as the delimiter instead of comma\n"
    "                          (\\t for a tab)\n"
    "  -e, --exit-status       exit with 1 if any input is malformed, 2 if any\n"
    "                          could not be read\n"
    "  -q, --quote=QUOTE_CHAR  use QUOTE_CHAR as the quote character instead of\n"
    "                          double quote\n"
    "  -j, --jobs=N            read a large file on N threads (default: one per CPU)\n"
    "      --json              print JSON Lines: one object per spot and per input\n"
    "      --progress          show the bytes read so far on standard error\n"
    "      --help              display this help and exit\n"
    "      --version           display version information and exit\n";

// Expected on standard error, with exit status 1 and nothing on standard output, for an option
// value that is empty or too long. The quote option gives the same words, delimiter included, so a
// separate message for -q would break TwoByteQuoteSameWords and EmptyQuote. The two characters \t
// are the exception to the length rule, as they stand for one tab byte.
const std::string one_byte = "delimiter must be exactly one byte long\n";
// The second half is the system's text for ENOSPC, which is what a write to /dev/full fails with.
// The cases that use it expect status 1 even without -e: losing the results is a failure of the
// program and not a verdict on an input. Version text goes to standard error, so a full standard
// output does not bring this message there.
const std::string full = "write error: No space left on device\n";
// One byte short of 1500, so that a quote appended to it is byte 1500. With chunks of 1024 bytes
// that is byte 476 of the second chunk, and a position that forgot the first chunk would come out
// as 476. The file case and the standard input case share it, so both must report the same number.
const std::string x1499 = std::string(1499, 'x');

// Holds no state of its own; it gives the parameterized suites a fixture name and fixes their
// parameter type. A new group of cases needs only another INSTANTIATE_TEST_SUITE_P with a prefix
// not used yet, and case names that are unique within that group.
class Rowlint : public testing::TestWithParam<ProgramCase> {};

// The single body behind all the tables, so a change here touches every suite instantiated on
// Rowlint. ProgramCase rows are positional: name, arguments, standard input, files, folders,
// expected output, expected error text, status, how the error text is matched, where standard
// output goes, and the program name. A row that stops early takes the defaults for the rest, so a
// value for a late member means filling in those before it, as the "./lint" row does.
TEST_P(Rowlint, Run) { run_case(ROWLINT_PATH, "rowlint", GetParam()); }

// Results: the verdict lines and the names they carry.
INSTANTIATE_TEST_SUITE_P(
    Results, Rowlint,
    testing::Values(
        ProgramCase{"EmptyFile", {"t.csv"}, "", {{"t.csv", ""}}, {}, "t.csv well-formed\n"},
        ProgramCase{"EmptyStdin", {}, "", {}, {}, "data is well-formed\n"},
        ProgramCase{"DashIsStdinUnderItsOwnName", {"-"}, "a,b\n", {}, {}, "- well-formed\n"},
        ProgramCase{"WellFormedMixed",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a,\"b,\"\"c\"\"\",d\r\n\"multi\nline\" , x ,\"\"\n,\n"}},
                    {},
                    "t.csv well-formed\n"},
        ProgramCase{"QuoteInsideUnquotedField",
                    {"t.csv"},
                    "",
                    {{"t.csv", "ab\"c"}},
                    {},
                    "t.csv: malformed at byte 3\n"},
        ProgramCase{"MalformedOnStdin", {}, "ab\"c", {}, {}, "stdin: malformed at byte 3\n"},
        ProgramCase{"MalformedOnDash", {"-"}, "ab\"c", {}, {}, "-: malformed at byte 3\n"},
        ProgramCase{"ByteAfterClosingQuote",
                    {"t.csv"},
                    "",
                    {{"t.csv", "\"abc\"def,ghi\n"}},
                    {},
                    "t.csv: malformed at byte 6\n"},
        ProgramCase{"QuoteAfterClosingQuoteAndSpace",
                    {"t.csv"},
                    "",
                    {{"t.csv", "\"a\" \"b\""}},
                    {},
                    "t.csv: malformed at byte 5\n"},
        ProgramCase{"MalformedOnALaterLine",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a,b\n\"c\"\nd,e\"f\n"}},
                    {},
                    "t.csv: malformed at byte 12\n"},
        ProgramCase{"MissingClosingQuote",
                    {"t.csv"},
                    "",
                    {{"t.csv", "\"abc"}},
                    {},
                    "t.csv: missing closing quote at end of input\n"},
        ProgramCase{"MissingClosingQuoteOnStdin",
                    {},
                    "a,\"b\n",
                    {},
                    {},
                    "stdin: missing closing quote at end of input\n"},
        ProgramCase{"OpenQuoteDoesNotCarryIntoTheNextFile",
                    {"a.csv", "b.csv"},
                    "",
                    {{"a.csv", "x,\"open"}, {"b.csv", "y,z\n"}},
                    {},
                    "a.csv: missing closing quote at end of input\nb.csv well-formed\n"},
        ProgramCase{"EveryOperandInOrder",
                    {"b.csv", "a.csv", "b.csv"},
                    "",
                    {{"a.csv", "\"\"\"\n"}, {"b.csv", "ok\n"}},
                    {},
                    "b.csv well-formed\na.csv: missing closing quote at end of input\n"
                    "b.csv well-formed\n"}),
    case_name);

// Positions past the first chunk count every byte read before it.
INSTANTIATE_TEST_SUITE_P(
    ChunkBorders, Rowlint,
    testing::Values(ProgramCase{"LastByteOfFirstChunk",
                                {"t.csv"},
                                "",
                                {{"t.csv", std::string(1023, 'x') + "\""}},
                                {},
                                "t.csv: malformed at byte 1024\n"},
                    ProgramCase{"FirstByteOfSecondChunk",
                                {"t.csv"},
                                "",
                                {{"t.csv", std::string(1024, 'x') + "\""}},
                                {},
                                "t.csv: malformed at byte 1025\n"},
                    ProgramCase{"InsideSecondChunk",
                                {"t.csv"},
                                "",
                                {{"t.csv", x1499 + "\""}},
                                {},
                                "t.csv: malformed at byte 1500\n"},
                    ProgramCase{"InsideSecondChunkOnStdin",
                                {},
                                x1499 + "\"",
                                {},
                                {},
                                "stdin: malformed at byte 1500\n"},
                    ProgramCase{"QuotedFieldAcrossChunks",
                                {"t.csv"},
                                "",
                                {{"t.csv", "\"" + std::string(3000, ',') + "\"\"" +
                                               std::string(3000, '\n') + "\"\n"}},
                                {},
                                "t.csv well-formed\n"},
                    ProgramCase{"ClosingQuoteEndsOneChunkStrayByteStartsTheNext",
                                {"t.csv"},
                                "",
                                {{"t.csv", "\"" + std::string(1022, 'a') + "\"b"}},
                                {},
                                "t.csv: malformed at byte 1025\n"},
                    ProgramCase{
                        "ThirdChunk",
                        {"t.csv"},
                        "",
                        {{"t.csv", std::string(1024, '\n') + std::string(1024, ',') + "ab\"c"}},
                        {},
                        "t.csv: malformed at byte 2051\n"}),
    case_name);

// Delimiter and quote byte options.
INSTANTIATE_TEST_SUITE_P(
    Options, Rowlint,
    testing::Values(
        ProgramCase{"SemicolonDelimiterLetsAFieldOpenWithAQuote",
                    {"-d", ";", "t.csv"},
                    "",
                    {{"t.csv", "a;\"b;c\"\n"}},
                    {},
                    "t.csv well-formed\n"},
        ProgramCase{"SameInputWithTheDefaultDelimiter",
                    {"t.csv"},
                    "",
                    {{"t.csv", "a;\"b;c\"\n"}},
                    {},
                    "t.csv: malformed at byte 3\n"},
        ProgramCase{"LongDelimiterOption",
                    {"--delimiter=|", "t.csv"},
                    "",
                    {{"t.csv", "a|\"b\"\n"}},
                    {},
                    "t.csv well-formed\n"},
        ProgramCase{"LaterDelimiterWins",
                    {"-d", ";", "-d", "|", "t.csv"},
                    "",
                    {{"t.csv", "a|\"b\"\n"}},
                    {},
                    "t.csv well-formed\n"},
        ProgramCase{"SingleQuoteMakesDoubleQuoteData",
                    {"-q", "'", "-"},
                    "'a\"b',c\"d\n",
                    {},
                    {},
                    "- well-formed\n"},
        ProgramCase{"SingleQuoteIsNowTheStrictOne",
                    {"--quote", "'", "-"},
                    "ab'c",
                    {},
                    {},
                    "-: malformed at byte 3\n"},
        // A shell passes \t as two characters; they stand for a tab.
        ProgramCase{"BackslashTIsATabDelimiter",
                    {"-d", "\\t", "-"},
                    "a\t\"b\tc\"\n",
                    {},
                    {},
                    "- well-formed\n"},
        ProgramCase{"BackslashTIsATabQuote",
                    {"-q", "\\t", "-"},
                    "ab\tc",
                    {},
                    {},
                    "-: malformed at byte 3\n"},
        ProgramCase{
            "EmptyDelimiter", {"-d", "", "t.csv"}, "", {{"t.csv", ""}}, {}, "", one_byte, 1},
        ProgramCase{"TwoByteDelimiter", {"--delimiter=;;"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{"TwoByteQuoteSameWords", {"-q", "ab"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{"EmptyQuote", {"--quote="}, "", {}, {}, "", one_byte, 1},
        ProgramCase{"HelpEndsBeforeABadDelimiter", {"--help", "-d", ""}, "", {}, {}, usage_text},
        ProgramCase{
            "BadDelimiterEndsBeforeHelp", {"-d", "", "--help"}, "", {}, {}, "", one_byte, 1},
        ProgramCase{
            "HelpChecksNoFile", {"t.csv", "--help"}, "", {{"t.csv", "ab\"c"}}, {}, usage_text},
        ProgramCase{"HelpUsesTheNameAsTyped",
                    {"--help"},
                    "",
                    {},
                    {},
                    "Usage: ./lint [OPTION]... [FILE]...\n" + usage_text.substr(37),
                    "",
                    0,
                    ErrMatch::exact,
                    "",
                    "./lint"},
        ProgramCase{"Version",
                    {"--version", "t.csv"},
                    "",
                    {{"t.csv", "\""}},
                    {},
                    "",
                    version_text("rowlint")},
        ProgramCase{"VersionUsesTheNameAsTyped",
                    {"--version"},
                    "",
                    {},
                    {},
                    "",
                    version_text("bin/lint-2"),
                    0,
                    ErrMatch::exact,
                    "",
                    "bin/lint-2"}),
    case_name);

// -a: every spot, each with its line, record and kind; a line starts as the plain check's line.
const std::string three_faults = "a,b\nab\"c,d\n\"x\"y,z\nok\n\"open\n";
INSTANTIATE_TEST_SUITE_P(
    EverySpot, Rowlint,
    testing::Values(
        ProgramCase{"SeveralSpots",
                    {"-a", "t.csv"},
                    "",
                    {{"t.csv", three_faults}},
                    {},
                    "t.csv: malformed at byte 7 (line 2, record 2): a quote inside an unquoted "
                    "field\n"
                    "t.csv: malformed at byte 15 (line 3, record 3): a byte after a closing quote\n"
                    "t.csv: missing closing quote at end of input (line 6, record 5)\n"},
        ProgramCase{"SameOnStandardInput",
                    {"--all"},
                    three_faults,
                    {},
                    {},
                    "stdin: malformed at byte 7 (line 2, record 2): a quote inside an unquoted "
                    "field\n"
                    "stdin: malformed at byte 15 (line 3, record 3): a byte after a closing quote\n"
                    "stdin: missing closing quote at end of input (line 6, record 5)\n"},
        ProgramCase{"WellFormedLinesAsWithout",
                    {"-a", "t.csv", "-", "-"},
                    "a\n",
                    {{"t.csv", "b\n"}},
                    {},
                    "t.csv well-formed\n- well-formed\n- well-formed\n"},
        ProgramCase{"WellFormedWithoutOperands", {"-a"}, "a\n", {}, {}, "data is well-formed\n"},
        ProgramCase{"MissingFileGoesOn",
                    {"-a", "missing.csv", "t.csv"},
                    "",
                    {{"t.csv", "b\"\n"}},
                    {},
                    "t.csv: malformed at byte 2 (line 1, record 1): a quote inside an unquoted "
                    "field\n",
                    "Failed to open file missing.csv: No such file or directory\n"},
        ProgramCase{"DirectoryIsAReadError",
                    {"-a", "sub"},
                    "",
                    {},
                    {"sub"},
                    "",
                    "Error reading file sub\n"}),
    case_name);

// -e: the exit status tells the worst verdict; without it the status stays 0.
INSTANTIATE_TEST_SUITE_P(
    ExitStatus, Rowlint,
    testing::Values(ProgramCase{"AllWellFormed",
                                {"-e", "a.csv", "-"},
                                "x\n",
                                {{"a.csv", "a\n"}},
                                {},
                                "a.csv well-formed\n- well-formed\n",
                                "",
                                0},
                    ProgramCase{"OneMalformed",
                                {"--exit-status", "a.csv", "b.csv"},
                                "",
                                {{"a.csv", "a\"\n"}, {"b.csv", "b\n"}},
                                {},
                                "a.csv: malformed at byte 2\nb.csv well-formed\n",
                                "",
                                1},
                    ProgramCase{"MissingClosingQuoteIsMalformed",
                                {"-e"},
                                "\"a",
                                {},
                                {},
                                "stdin: missing closing quote at end of input\n",
                                "",
                                1},
                    ProgramCase{"UnreadableWinsOverMalformed",
                                {"-e", "a.csv", "missing.csv"},
                                "",
                                {{"a.csv", "a\"\n"}},
                                {},
                                "a.csv: malformed at byte 2\n",
                                "Failed to open file missing.csv: No such file or directory\n",
                                2},
                    ProgramCase{"ReadErrorIsUnreadable",
                                {"-e", "sub", "a.csv"},
                                "",
                                {{"a.csv", "a\n"}},
                                {"sub"},
                                "a.csv well-formed\n",
                                "Error reading file sub\n",
                                2},
                    ProgramCase{
                        "WithAllToo",
                        {"-ae", "a.csv"},
                        "",
                        {{"a.csv", "a\"\n"}},
                        {},
                        "a.csv: malformed at byte 2 (line 1, record 1): a quote inside an unquoted "
                        "field\n",
                        "",
                        1},
                    ProgramCase{"BadOptionIsTrouble",
                                {"-e", "-x", "a.csv"},
                                "",
                                {{"a.csv", "a\n"}},
                                {},
                                "a.csv well-formed\n",
                                usage_hint("rowlint"),
                                2,
                                ErrMatch::after_getopt},
                    ProgramCase{"WithoutItMalformedAndMissingEndWithZero",
                                {"a.csv", "missing.csv"},
                                "",
                                {{"a.csv", "a\"\n"}},
                                {},
                                "a.csv: malformed at byte 2\n",
                                "Failed to open file missing.csv: No such file or directory\n",
                                0}),
    case_name);

// Failures: which go on, which end the program, and what reaches standard error.
INSTANTIATE_TEST_SUITE_P(
    Failures, Rowlint,
    testing::Values(
        ProgramCase{"MissingFileBetweenGoodOnes",
                    {"a.csv", "missing.csv", "b.csv"},
                    "",
                    {{"a.csv", "a\n"}, {"b.csv", "b\"\n"}},
                    {},
                    "a.csv well-formed\nb.csv: malformed at byte 2\n",
                    "Failed to open file missing.csv: No such file or directory\n"},
        ProgramCase{"DirectoryIsAReadErrorNotWellFormed",
                    {"a.csv", "sub", "b.csv"},
                    "",
                    {{"a.csv", "a\n"}, {"b.csv", "b\n"}},
                    {"sub"},
                    "a.csv well-formed\nb.csv well-formed\n",
                    "Error reading file sub\n"},
        ProgramCase{"UndefinedOptionGoesOn",
                    {"-x", "t.csv"},
                    "",
                    {{"t.csv", "a\"b"}},
                    {},
                    "t.csv: malformed at byte 2\n",
                    usage_hint("rowlint"),
                    0,
                    ErrMatch::after_getopt},
        ProgramCase{"UndefinedLongOptionGoesOn",
                    {"t.csv", "--strict"},
                    "",
                    {{"t.csv", ""}},
                    {},
                    "t.csv well-formed\n",
                    usage_hint("rowlint"),
                    0,
                    ErrMatch::after_getopt},
        ProgramCase{"HintUsesTheNameAsTyped",
                    {"-z"},
                    "",
                    {},
                    {},
                    "data is well-formed\n",
                    usage_hint("./rl"),
                    0,
                    ErrMatch::after_getopt,
                    "",
                    "./rl"},
        ProgramCase{"DelimiterWithoutValueThenStdin",
                    {"-d"},
                    "a\"b",
                    {},
                    {},
                    "stdin: malformed at byte 2\n",
                    usage_hint("rowlint"),
                    0,
                    ErrMatch::after_getopt},
        ProgramCase{"QuoteWithoutValue",
                    {"--quote"},
                    "",
                    {},
                    {},
                    "data is well-formed\n",
                    usage_hint("rowlint"),
                    0,
                    ErrMatch::after_getopt},
        ProgramCase{"DashTwiceSecondIsEmpty",
                    {"-", "t.csv", "-"},
                    "x,\"open",
                    {{"t.csv", "a\n"}},
                    {},
                    "-: missing closing quote at end of input\nt.csv well-formed\n- well-formed\n"},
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
        ProgramCase{
            "HelpToAFullDevice", {"--help"}, "", {}, {}, "", full, 1, ErrMatch::exact, "/dev/full"},
        ProgramCase{"VersionIgnoresAFullStdout",
                    {"--version"},
                    "",
                    {},
                    {},
                    "",
                    version_text("rowlint"),
                    0,
                    ErrMatch::exact,
                    "/dev/full"}),
    case_name);

// --json, read back: one object per spot, then one per input, for every kind of input.
TEST(RowlintJson, SpotsThenTheInputForEachOperand) {
    // The program runs inside this folder and gets bare names, so the "file" members can be
    // compared with "a.csv" instead of a path that differs from run to run.
    TempDir dir;
    dir.write("a.csv", three_faults);
    dir.write("b.csv", "x,\"y\"\n");
    ProgramRun run;
    run.program = ROWLINT_PATH;
    // The order of the operands decides the index of every object checked below. The list mixes an
    // input with several spots, one that cannot be opened, one without a spot, and standard input;
    // missing.csv is deliberately not written above. Adding or moving an operand shifts all later
    // indices.
    run.args = {"--json", "--all", "a.csv", "missing.csv", "b.csv", "-"};
    run.stdin_data = "ok\n\"a\" x\n";
    run.cwd = dir.path();
    ProgramResult r = run_program(run);
    // Without -e neither the malformed inputs nor the missing file change the exit status.
    EXPECT_EQ(r.status, 0);
    // The whole of standard error is compared, so the failed open is still announced there under
    // --json, and malformed spots must not show up in it.
    EXPECT_EQ(r.err, "Failed to open file missing.csv: No such file or directory\n");
    const std::vector<JsonObject> got = parse_json_lines(r.out);
    // Three spots and a closing object for a.csv, one object each for missing.csv and b.csv, then
    // one spot and a closing object for standard input: 4 + 1 + 1 + 2 = 8. This is an ASSERT
    // because the checks below index up to got[7] and would read past the end of a shorter vector.
    ASSERT_EQ(got.size(), 8u) << r.out;

    // The members stand in the order in which a_spots fills them, so reordering them would
    // silently swap numbers of the same type.
    struct Want {
        long long byte, line, record;
        const char *kind;
    };
    // The same spots as in the EverySpot suite, here with the short kind names that JSON carries
    // in place of the sentences. The plain line for a missing closing quote names no byte, but the
    // object does: three_faults is 27 bytes long, and 28 is the position just past its end.
    const Want a_spots[] = {{7, 2, 2, "quote_in_unquoted_field"},
                            {15, 3, 3, "byte_after_closing_quote"},
                            {28, 6, 5, "missing_closing_quote"}};
    // Spots come in the order of their bytes and before the object that sums up their input. The
    // trace adds the index to a failure, which would otherwise look alike for all three, and
    // EXPECT lets the remaining spots be checked after one is wrong.
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(json_text(got[i], "file"), "a.csv");
        EXPECT_EQ(json_number(got[i], "byte"), a_spots[i].byte);
        EXPECT_EQ(json_number(got[i], "line"), a_spots[i].line);
        EXPECT_EQ(json_number(got[i], "record"), a_spots[i].record);
        EXPECT_EQ(json_text(got[i], "kind"), a_spots[i].kind);
    }
    // The object that closes a.csv. It is told from a spot by carrying "well_formed" and
    // "findings" where a spot has "byte" and "kind".
    EXPECT_EQ(json_text(got[3], "file"), "a.csv");
    EXPECT_FALSE(json_truth(got[3], "well_formed"));
    // Equal to the number of spot objects printed just before it for the same input.
    EXPECT_EQ(json_number(got[3], "findings"), 3);
    // Being malformed is a verdict and not an error: the member has to be absent altogether, since
    // "error" is what marks an input that could not be read.
    EXPECT_EQ(got[3].count("error"), 0u);

    EXPECT_EQ(json_text(got[4], "file"), "missing.csv");
    // An input that could not be opened must not pass for a good one, so it is false here as well.
    // A reader has to look at "error" to tell it from a malformed input.
    EXPECT_FALSE(json_truth(got[4], "well_formed"));
    // Only the system's reason is given; the file name has its own member, and the words "Failed
    // to open file" appear on standard error alone.
    EXPECT_EQ(json_text(got[4], "error"), "No such file or directory");

    // The failed open before it does not end the run. Since nothing was found in b.csv, its
    // closing object is its only one.
    EXPECT_EQ(json_text(got[5], "file"), "b.csv");
    EXPECT_TRUE(json_truth(got[5], "well_formed"));
    EXPECT_EQ(json_number(got[5], "findings"), 0);

    // Standard input goes by the operand as typed. The name "stdin" seen in the plain results
    // belongs to runs without operands.
    EXPECT_EQ(json_text(got[6], "file"), "-");
    // In "ok\n\"a\" x\n" the first line takes bytes 1 to 3, the quoted a bytes 4 to 6, the space
    // byte 7 and x byte 8. A space after a closing quote is accepted, so the spot is the x and not
    // the space. Byte, line and record all start again here: carrying over the counts of the
    // earlier files would give larger numbers.
    EXPECT_EQ(json_number(got[6], "byte"), 8);
    EXPECT_EQ(json_number(got[6], "line"), 2);
    EXPECT_EQ(json_number(got[6], "record"), 2);
    EXPECT_EQ(json_text(got[6], "kind"), "byte_after_closing_quote");
    // Counted for this input alone; a total over the run would be 4, with the three spots of
    // a.csv.
    EXPECT_EQ(json_number(got[7], "findings"), 1);
}

// Without --all, --json gives the first spot alone: the one the plain line names.
TEST(RowlintJson, WithoutAllTheFirstSpotIsThePlainOne) {
    const std::string input = std::string(3000, 'x') + ",\"a\"b\n" + "c\"\n";
    for (const char *option : {"--json", "--all"}) {
        TempDir dir;
        dir.write("t.csv", input);
        ProgramRun run;
        run.program = ROWLINT_PATH;
        run.cwd = dir.path();
        run.args = {"t.csv"};
        // The plain run is the reference for both options, so the first position is not written
        // down here: the options must agree with whatever the plain check says.
        const std::string plain = run_program(run).out;
        // Only the arguments are replaced; program and folder stay as set, so both runs read the
        // same t.csv.
        run.args = {option, "t.csv"};
        ProgramResult r = run_program(run);
        // Wrapped in a std::string because == on two char pointers would compare addresses and not
        // the text.
        if (std::string(option) == "--json") {
            const std::vector<JsonObject> got = parse_json_lines(r.out);
            // One spot and the closing object, although the input has two faults. The ASSERT also
            // guards the two index accesses that follow.
            ASSERT_EQ(got.size(), 2u) << r.out;
            // Rebuilds the plain line from the JSON number, here 3005. As the whole output is
            // compared, this also checks that the plain run printed that one line and nothing
            // else.
            EXPECT_EQ(plain, "t.csv: malformed at byte " +
                                 std::to_string(json_number(got[0], "byte")) + "\n");
            // Counts the spots reported and not the faults present: without --all the quote at
            // byte 3008 is not among them.
            EXPECT_EQ(json_number(got[1], "findings"), 1);
        } else {
            EXPECT_EQ(r.out.substr(0, plain.size() - 1), plain.substr(0, plain.size() - 1));
            EXPECT_NE(r.out.find("\nt.csv: malformed at byte 3008 (line 2, record 2)"),
                      std::string::npos)
                << r.out;
        }
    }
}

}  // namespace
