// The spots of one input, in-process: positions, lines, records and kinds, and where reading
// resumes after each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "spot_scan.h"
#include "temp_dir.h"

namespace {

struct Spot {
    unsigned long byte, line, record;
    spot_kind kind;
    bool operator==(const Spot &o) const {
        return std::tie(byte, line, record, kind) == std::tie(o.byte, o.line, o.record, o.kind);
    }
};

std::ostream &operator<<(std::ostream &os, const Spot &s) {
    return os << "{byte " << s.byte << ", line " << s.line << ", record " << s.record << ", kind "
              << s.kind << "}";
}

void collect(const lint_spot &s, void *data) {
    static_cast<std::vector<Spot> *>(data)->push_back({s.byte, s.line, s.record, s.kind});
}

std::vector<Spot> scan_of(const std::string &input, int all, int *result = nullptr) {
    TempDir dir;
    dir.write("t.csv", input);
    const int fd = open(dir.file("t.csv").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::vector<Spot> spots;
    scan_request request = {',', '"', all, collect, &spots, nullptr, nullptr};
    scan_outcome outcome;
    const int got = scan_spots(fd, request, &outcome);
    close(fd);
    if (result != nullptr) *result = got;
    EXPECT_EQ(outcome.spots, spots.size());
    return spots;
}

struct ScanCase {
    const char *name;
    std::string input;
    std::vector<Spot> spots;  // with every spot asked for
};

std::ostream &operator<<(std::ostream &os, const ScanCase &c) { return os << c.name; }

const spot_kind in_field = SPOT_QUOTE_IN_FIELD, after = SPOT_AFTER_QUOTE,
                open_quote = SPOT_OPEN_QUOTE;

// 128 KiB of x, the size of one read, so that a spot's line end lies in the next read.
const std::string one_read(128u << 10, 'x');

const ScanCase cases[] = {
    {"WellFormed", "a,\"b\nc\"\r\n\n d , e\n", {}},
    {"RecordAfterTheLineEndIsRead", "a\"b,c\nd\"\n", {{2, 1, 1, in_field}, {8, 2, 2, in_field}}},
    {"CrLfIsOneLineEnd", "x\"y\r\nz\"w\r\n", {{2, 1, 1, in_field}, {7, 2, 2, in_field}}},
    {"CarriageReturnAloneEndsALine", "a\rb\"\rc\"\n", {{4, 2, 2, in_field}, {7, 3, 3, in_field}}},
    // Blank lines are lines but not records.
    {"BlankLinesCountAsLinesOnly", "\n\r\n\"a\"x\n", {{7, 3, 1, after}}},
    // A quoted field's line breaks are lines of the file; the record is the one it began.
    {"LinesInsideAQuotedField", "\"a\nb\",c\nd\"\n", {{10, 3, 2, in_field}}},
    {"QuoteAfterClosingQuoteAndSpace", "ok\n\"a\" \"b\"\n", {{8, 2, 2, after}}},
    // Reading resumes at the line end even where it lay inside the quoted field that failed.
    {"ResumesAtTheFirstLineEndWhateverTheQuotes",
     "\"a\"x\nb\"\n,c\n",
     {{4, 1, 1, after}, {7, 2, 2, in_field}}},
    {"SpotOnTheLastLineWithoutLineEnd", "ok\nab\"c", {{6, 2, 2, in_field}}},
    // The end of the input is one past its last byte.
    {"OpenQuoteAfterASpot", "a\"\n\"open\n", {{2, 1, 1, in_field}, {10, 3, 2, open_quote}}},
    {"OpenQuoteAlone", "a,b\n\"c", {{7, 2, 2, open_quote}}},
    {"LineEndInTheNextRead",
     one_read.substr(0, one_read.size() - 1) + "\"yy\nb\"\n",
     {{131072, 1, 1, in_field}, {131077, 2, 2, in_field}}},
    // The carriage return ends one read and the line feed starts the next: one line end.
    {"CrLfAcrossReads",
     one_read.substr(0, one_read.size() - 2) + "\"\r\n\"\"x",
     {{131071, 1, 1, in_field}, {131076, 2, 2, after}}},
};

class SpotScan : public testing::TestWithParam<ScanCase> {};

TEST_P(SpotScan, EverySpot) {
    const ScanCase &c = GetParam();
    int result = -1;
    EXPECT_EQ(scan_of(c.input, 1, &result), c.spots);
    EXPECT_EQ(result, SCAN_END);
}

TEST_P(SpotScan, FirstSpotAloneWithoutAll) {
    const ScanCase &c = GetParam();
    const std::vector<Spot> first(c.spots.begin(), c.spots.begin() + (c.spots.empty() ? 0 : 1));
    EXPECT_EQ(scan_of(c.input, 0), first);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SpotScan, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<ScanCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(SpotScan, ReadFailureIsNoEnd) {
    TempDir dir;
    const int fd = open(dir.path().c_str(), O_RDONLY);  // a folder: read fails
    ASSERT_GE(fd, 0);
    std::vector<Spot> spots;
    scan_request request = {',', '"', 1, collect, &spots, nullptr, nullptr};
    scan_outcome outcome;
    EXPECT_EQ(scan_spots(fd, request, &outcome), SCAN_READ_FAILED);
    EXPECT_EQ(outcome.read_errno, EISDIR);
    EXPECT_TRUE(spots.empty());
    close(fd);
}

TEST(CountLineEnds, CrLfSplitAcrossCallsIsOne) {
    int after_cr = 0;
    EXPECT_EQ(count_line_ends(reinterpret_cast<const unsigned char *>("a\r"), 2, &after_cr), 1u);
    EXPECT_EQ(after_cr, 1);
    EXPECT_EQ(count_line_ends(reinterpret_cast<const unsigned char *>("\n\n\r\r"), 4, &after_cr),
              3u);
    EXPECT_EQ(after_cr, 1);
    EXPECT_EQ(count_line_ends(reinterpret_cast<const unsigned char *>("b"), 1, &after_cr), 0u);
    EXPECT_EQ(after_cr, 0);
}

// The rule restated over the whole input in memory, each spot found by a fresh parse of what
// follows the line end after the one before; its kind from the bytes before it, not from
// csv_fault; its line by counting line ends in everything before it.
std::vector<Spot> reference_spots(const std::string &in) {
    std::vector<Spot> spots;
    auto line_of = [&](size_t offset) {
        unsigned long line = 1;
        for (size_t i = 0; i < offset && i < in.size(); i++)
            line += in[i] == '\r' || (in[i] == '\n' && (i == 0 || in[i - 1] != '\r'));
        return line;
    };
    size_t from = 0;
    unsigned long records = 0;
    for (;;) {
        csv_parser p;
        csv_init(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
        csv_counts counts = {0, 0};
        const size_t done = csv_count(&p, in.data() + from, in.size() - from, &counts);
        const unsigned long record = records + static_cast<unsigned long>(counts.records) + 1;
        if (done == in.size() - from) {
            if (csv_fini_count(&p, &counts) != 0)
                spots.push_back({in.size() + 1, line_of(in.size()), record, SPOT_OPEN_QUOTE});
            csv_free(&p);
            return spots;
        }
        csv_free(&p);
        const size_t at = from + done;
        // A quote byte after a closing quote has that quote before it, spaces aside; in an
        // unquoted field no quote byte can come before it.
        size_t back = at;
        while (back > from && (in[back - 1] == ' ' || in[back - 1] == '\t')) back--;
        const bool after_quote = in[at] != '"' || (back > from && in[back - 1] == '"');
        spots.push_back(
            {at + 1, line_of(at), record, after_quote ? SPOT_AFTER_QUOTE : SPOT_QUOTE_IN_FIELD});
        const size_t end = in.find_first_of("\r\n", at);
        if (end == std::string::npos) return spots;
        records = record;
        from = end + 1;
    }
}

// Random inputs made of the bytes that matter: every scan ends, and gives the spots of the rule.
TEST(SpotScan, MatchesTheRuleOnRandomInputs) {
    std::mt19937_64 rng(20261230);
    const char alphabet[] = {'a', 'b', ',', '"', '"', ' ', '\t', '\n', '\r'};
    for (int round = 0; round < 1500; round++) {
        std::string in(rng() % 200, 'a');
        for (char &c : in) c = alphabet[rng() % sizeof alphabet];
        const std::vector<Spot> want = reference_spots(in);
        ASSERT_EQ(scan_of(in, 1), want) << testing::PrintToString(in);
        for (size_t i = 1; i < want.size(); i++) ASSERT_LT(want[i - 1].byte, want[i].byte);
    }
}

}  // namespace
