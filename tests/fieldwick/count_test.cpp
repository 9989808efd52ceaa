// csv_count and csv_fini_count against csv_parse and csv_fini with callbacks that count: for
// each case, option bits, delimiter and quote byte and every piece size from 1 up, the counts
// after every call, each call's result, the status, the record's state and held bytes, the
// buffer size and every request to the allocation hook must agree, and so must csv_fini.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fieldwick.h"
#include "mem_hooks.h"

namespace {

void count_field(void *, size_t, void *data) { ++static_cast<csv_counts *>(data)->fields; }
void count_record(int, void *data) { ++static_cast<csv_counts *>(data)->records; }

std::string times(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char *name;
    std::string input;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Short ones for the byte machine and the edge blocks, long ones (over two blocks) for the walk
// of whole blocks: empty lines and lines of blanks, which deliver no field; quoting the walk
// takes whole and quoting it leaves to the machine (a strict failure, also deep in the input);
// fields across blocks and beyond a growth step; an input ending inside a field or quotes.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"empty", ""},
        {"empty_lines", "\n\n\r\n\r"},
        {"plain", "a,b\nc,d\n"},
        {"no_terminator", "a,b\nc"},
        {"empty_fields", ",\n,,\n\n,"},
        {"blank_lines", "  \n \t\r\n\t\n x\n"},
        {"blank_starts", " a, b\n  ,\n\t\n"},
        {"quoted_empty", "\"\"\n\"\",\"\"\n\"\""},
        {"quoted_pairs", "\"a\"\"b\",c\r\n\"\"\"\"\n"},
        {"quote_inside", "a\"b,c\n"},
        {"after_close", "\"a\"x,b\n"},
        {"open_at_end", "a,\"open"},
        {"long_plain", times("abc,de,f\n", 40)},
        {"long_empty_lines", times("x,y\n\n  \n\r\n,\n", 30)},
        {"long_crlf", times("one,two,,three\r\n", 30) + "\r\n\r\n"},
        {"long_quoted", times("\"a\nb\",\"\"\"\",c\n\"\"\n", 30)},
        {"long_blank_starts", times(" a, b\n  \n\tc,d\n", 30)},
        {"long_field", "k," + std::string(300, 'v') + ",\"" + std::string(200, 'q') + "\"\n" +
                           times("e,f\n", 40)},
        {"failure_deep", times("a,b,c\n", 60) + "x\"y\n" + times("d\n", 10)},
        {"long_open_quote", times("a,b\n", 40) + "\"" + times("z\n", 80)},
    };
    return all;
}

struct Settings {
    unsigned char opts, delim, quote;
    size_t step;  // growth step
    size_t limit;  // the allocation hook refuses more than this
};

// Everything a caller can see of one run, in one string.
std::string run(const std::string &input, const Settings &s, size_t piece, bool counting) {
    csv_parser p;
    csv_init(&p, s.opts);
    csv_set_delim(&p, s.delim);
    csv_set_quote(&p, s.quote);
    csv_set_blk_size(&p, s.step);
    mem_hooks::reset();
    mem_hooks::limit = s.limit;
    mem_hooks::install(&p);
    csv_counts c = {0, 0};
    std::string seen;
    size_t at = 0;
    do {
        const size_t n = input.size() - at < piece ? input.size() - at : piece;
        const size_t got = counting
                               ? csv_count(&p, input.data() + at, n, &c)
                               : csv_parse(&p, input.data() + at, n, count_field, count_record, &c);
        seen += std::to_string(got) + " f" + std::to_string(c.fields) + " r" +
                std::to_string(c.records) + " s" + std::to_string(csv_error(&p)) + " b" +
                std::to_string(csv_get_buffer_size(&p)) + " st" + std::to_string(p.parse_state) +
                "," + std::to_string(p.field_quoted) + "," + std::to_string(p.trailing_spaces) +
                "," + std::to_string(p.field_len) + ":";
        if (p.field_buf) seen.append(reinterpret_cast<const char *>(p.field_buf), p.field_len);
        seen += "\n";
        at += got;
        if (got < n) break;
    } while (at < input.size());
    const int fini =
        counting ? csv_fini_count(&p, &c) : csv_fini(&p, count_field, count_record, &c);
    seen += "fini " + std::to_string(fini) + " f" + std::to_string(c.fields) + " r" +
            std::to_string(c.records) + " s" + std::to_string(csv_error(&p)) + "\nrequests";
    for (size_t r : mem_hooks::requests) seen += " " + std::to_string(r);
    csv_free(&p);
    return seen;
}

class Count : public ::testing::TestWithParam<Case> {};

TEST_P(Count, SameAsCallbacksForEveryPieceSize) {
    const std::string &input = GetParam().input;
    const unsigned char pairs[][2] = {{',', '"'}, {'\t', '\''}, {' ', '"'}, {';', ','}};
    const size_t most = input.size() < 70 ? input.size() + 1 : 70;
    // Every combination of the first four bits; kept spaces with a few, where what a line of
    // blanks counts as changes.
    std::vector<unsigned> options;
    for (unsigned opts = 0; opts < 16; ++opts) options.push_back(opts);
    for (unsigned opts : {0, CSV_OPT_ALL_NEWLINES, CSV_OPT_STRICT | CSV_OPT_NUL_TERMINATE})
        options.push_back(opts | CSV_OPT_KEEP_SPACES);
    for (unsigned opts : options) {
        for (const auto &pair : pairs) {
            // The default step, and a small one that grows the buffer within long fields.
            for (size_t step : {size_t(128), size_t(5)}) {
                const Settings s{static_cast<unsigned char>(opts), pair[0], pair[1], step,
                                 SIZE_MAX};
                for (size_t piece = 1; piece <= most; ++piece) {
                    SCOPED_TRACE("opts " + std::to_string(opts) + " delim " +
                                 std::to_string(pair[0]) + " step " + std::to_string(step) +
                                 " piece " + std::to_string(piece));
                    ASSERT_EQ(run(input, s, piece, true), run(input, s, piece, false));
                }
                const size_t whole = input.size() > 0 ? input.size() : 1;
                ASSERT_EQ(run(input, s, whole, true), run(input, s, whole, false));
            }
        }
    }
}

// A refused growth stops both at the same byte with the same counts; so does a refused first
// allocation, and csv_fini's growth for the NUL.
TEST_P(Count, SameAsCallbacksWhenGrowthIsRefused) {
    const std::string &input = GetParam().input;
    for (unsigned char opts : {0, CSV_OPT_NUL_TERMINATE, CSV_OPT_STRICT | CSV_OPT_ALL_NEWLINES}) {
        for (size_t limit : {size_t(0), size_t(16), size_t(130), size_t(260)}) {
            const Settings s{opts, ',', '"', 16, limit};
            for (size_t piece : {size_t(1), size_t(7), size_t(64), input.size() + 1}) {
                SCOPED_TRACE("opts " + std::to_string(opts) + " limit " + std::to_string(limit) +
                             " piece " + std::to_string(piece));
                ASSERT_EQ(run(input, s, piece, true), run(input, s, piece, false));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Count, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// The known counts of a few inputs, so that agreeing with callbacks is not all that is checked.
TEST(CountValues, EmptyLinesAndBlankLinesDeliverNoField) {
    struct Known {
        std::string input;
        unsigned char opts;
        uint64_t fields, records;
    } known[] = {
        {"a,b\n\n  \nc\r\n", 0, 3, 2},
        {"a,b\n\n  \nc\r\n", CSV_OPT_ALL_NEWLINES, 3, 5},
        // Spaces kept, the line of blanks is a record of one field.
        {"a,b\n\n  \nc\r\n", CSV_OPT_KEEP_SPACES, 4, 3},
        {times("x,,y\n", 50) + "z", 0, 151, 51},
        {times("\"q\"\"\",\"\"\r\n", 50), 0, 100, 50},
    };
    for (const Known &k : known) {
        csv_parser p;
        csv_init(&p, k.opts);
        csv_counts c = {0, 0};
        ASSERT_EQ(csv_count(&p, k.input.data(), k.input.size(), &c), k.input.size());
        ASSERT_EQ(csv_fini_count(&p, &c), 0);
        EXPECT_EQ(c.fields, k.fields) << k.input;
        EXPECT_EQ(c.records, k.records) << k.input;
        csv_free(&p);
    }
}

// Counts add to what the struct held; a null one parses without counting.
TEST(CountValues, AddsToCountsAndTakesNull) {
    csv_parser p;
    csv_init(&p, 0);
    csv_counts c = {10, 20};
    ASSERT_EQ(csv_count(&p, "a,b\nc", 5, &c), 5u);
    EXPECT_EQ(csv_count(&p, "d\n", 2, nullptr), 2u);
    ASSERT_EQ(csv_fini_count(&p, &c), 0);
    EXPECT_EQ(c.fields, 12u);
    EXPECT_EQ(c.records, 21u);
    EXPECT_EQ(csv_fini_count(&p, nullptr), 0);
    csv_free(&p);
}

}  // namespace
