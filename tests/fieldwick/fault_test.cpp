// csv_fault: which rule a strict failure broke, the same from every engine and every split.
#include <gtest/gtest.h>

#include <string>

#include "bytewise.h"
#include "fieldwick.h"

namespace {

// A case passes when the number of bytes accepted equals offset and csv_fault gives fault. With
// offset npos the whole input must be accepted, and the verdict is read after csv_fini.
struct FaultCase {
    const char *name;
    std::string input;
    size_t offset;  // 0-based offending byte; npos: none while parsing (csv_fini decides)
    int fault;  // after csv_parse, or after csv_fini when offset is npos
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name.
std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.name; }

const size_t none = std::string::npos;
// Must stay above cases, whose initialisers read its text and size. The 40 fields take 10 * 7 + 30
// * 8 = 310 bytes, so the unquoted case below fails at offset 311.
const std::string plain_fields = [] {
    std::string s;
    for (int i = 0; i < 40; i++) s += "field" + std::to_string(i) + ",";
    return s;
}();

// Offsets count raw input bytes, quotes included: in "a""b"x the doubled quote is at 2 and 3, the
// closing quote at 5 and the offending x at 6.
const FaultCase cases[] = {
    {"QuoteInUnquotedField", "ab\"c", 2, CSV_FAULT_QUOTE_IN_FIELD},
    {"QuoteAfterSpaceInUnquotedField", "x, y \"z", 5, CSV_FAULT_QUOTE_IN_FIELD},
    {"ByteAfterClosingQuote", "\"abc\"def", 5, CSV_FAULT_AFTER_QUOTE},
    {"QuoteAfterClosingQuoteAndSpace", "\"a\" \"b\"", 4, CSV_FAULT_AFTER_QUOTE},
    {"ByteAfterDoubledQuotes", "\"a\"\"b\"x", 6, CSV_FAULT_AFTER_QUOTE},
    // Far into a block of plain fields, where the fast engine walks its index.
    {"AfterPlainFieldsUnquoted", plain_fields + "a\"", plain_fields.size() + 1,
     CSV_FAULT_QUOTE_IN_FIELD},
    {"AfterPlainFieldsQuoted", plain_fields + "\"q\"z", plain_fields.size() + 3,
     CSV_FAULT_AFTER_QUOTE},
    {"OpenQuoteAtTheEnd", "a,\"b\nc", none, CSV_FAULT_OPEN_QUOTE},
    {"WellFormed", "a,\"b\"\"\"\n", none, CSV_FAULT_NONE},
};

// The engines under test, each fed the input in pieces of `step` bytes.
enum Engine { fast, counting, bytewise };

// Returns the bytes accepted over all calls, which after a failure is the offending byte's offset
// in the whole input. For x, y "z" in steps of 3, the calls take 3 and then 2, giving 5. step must
// be at least 1, or the loop would not advance.
size_t feed(csv_parser *p, Engine engine, const std::string &in, size_t step) {
    size_t done = 0;
    csv_counts counts = {0, 0};
    while (done < in.size()) {
        const size_t n = std::min(step, in.size() - done);
        size_t took = engine == fast ? csv_parse(p, in.data() + done, n, nullptr, nullptr, nullptr)
                      : engine == counting
                          ? csv_count(p, in.data() + done, n, &counts)
                          : csv_parse_bytewise(p, in.data() + done, n, nullptr, nullptr, nullptr);
        done += took;
        // A short count means the parser stopped; going on would offer it the refused byte again.
        if (took < n) break;
    }
    return done;
}

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, NamesTheBrokenRuleInEveryEngineAndSplit) {
    const FaultCase &c = GetParam();
    for (Engine engine : {fast, counting, bytewise}) {
        for (size_t step : {c.input.size(), size_t{1}, size_t{3}}) {
            SCOPED_TRACE(testing::Message() << "engine " << engine << ", step " << step);
            csv_parser p;
            // CSV_OPT_STRICT_END is what makes csv_fini fail on a quote still open.
            ASSERT_EQ(csv_init(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END), 0);
            const size_t done = feed(&p, engine, c.input, step);
            if (c.offset != none) {
                EXPECT_EQ(done, c.offset);
                EXPECT_EQ(csv_fault(&p), c.fault);
            } else {
                ASSERT_EQ(done, c.input.size());
                // An open quote is no fault yet, since later bytes could still close it.
                EXPECT_EQ(csv_fault(&p), CSV_FAULT_NONE);
                EXPECT_EQ(csv_fini(&p, nullptr, nullptr, nullptr),
                          c.fault == CSV_FAULT_NONE ? 0 : -1);
                EXPECT_EQ(csv_fault(&p), c.fault);
            }
            csv_free(&p);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Fault, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                             // GoogleTest needs these names to be unique and free of spaces and
                             // punctuation.
                             return std::string(info.param.name);
                         });

TEST(Fault, NoneForOtherFailuresAndNoRecord) {
    EXPECT_EQ(csv_fault(nullptr), CSV_FAULT_NONE);
    csv_parser p;
    ASSERT_EQ(csv_init(&p, CSV_OPT_STRICT), 0);
    csv_set_blk_size(&p, 0);  // every growth fails
    // Accepting fewer bytes than given need not mean malformed input: here csv_error tells the
    // reason and csv_fault stays at none.
    EXPECT_EQ(csv_parse(&p, "abc", 3, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_TOOBIG);
    EXPECT_EQ(csv_fault(&p), CSV_FAULT_NONE);
    csv_free(&p);
}

}  // namespace
