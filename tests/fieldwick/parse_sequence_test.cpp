// Sequences of calls on one record: how csv_fini ends each state and recovers from its strict-end
// failure, the sticky status, a strict failure met again, and settings changed while parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fieldwick.h"
#include "parse_trace.h"

namespace {

class Sequence : public ::testing::Test {
protected:
    void SetUp() override {
        csv_init(&p, 0);
        rec.parser = &p;
    }
    void TearDown() override {
        csv_free(&p);
        EXPECT_EQ(rec.faults, std::vector<std::string>());
    }
    size_t parse(const std::string &s) {
        return csv_parse(&p, s.data(), s.size(), record_field, record_end, &rec);
    }
    int fini() { return csv_fini(&p, record_field, record_end, &rec); }
    csv_parser p;
    Recorder rec;
};

TEST_F(Sequence, FiniEndsEachStateAndResets) {
    struct Case {
        const char *input;
        int state;  // where the input leaves the parser
        std::vector<Event> delivered;
    };
    const Case cases[] = {
        {"a\n", STATE_ROW_START, {}},
        {"a,", STATE_FIELD_START, {F(""), R(-1)}},
        {"a  ", STATE_IN_FIELD, {F("a"), R(-1)}},
        {"\"a  ", STATE_IN_FIELD, {F("a  "), R(-1)}},
        {"\"a\" \t", STATE_QUOTE_SEEN, {F("a"), R(-1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(parse(c.input), std::string(c.input).size());
        ASSERT_EQ(p.parse_state, c.state);
        rec.events.clear();
        p.error_status = CSV_STATUS_NOMEM;  // csv_fini clears any earlier failure
        EXPECT_EQ(fini(), 0);
        EXPECT_EQ(rec.events, c.delivered);
        EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
        EXPECT_EQ(p.parse_state, STATE_ROW_START);
        EXPECT_EQ(p.field_len, 0u);
        EXPECT_EQ(p.field_quoted, 0);
        EXPECT_EQ(p.trailing_spaces, 0u);
        EXPECT_EQ(csv_get_buffer_size(&p), 128u);

        // A second csv_fini in a row has nothing left to deliver.
        rec.events.clear();
        EXPECT_EQ(fini(), 0);
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST_F(Sequence, FiniPassesUserDataAndAcceptsNullCallbacks) {
    ASSERT_EQ(parse("x,y"), 3u);
    EXPECT_EQ(csv_fini(&p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rec.events, std::vector<Event>{F("x")});
    EXPECT_EQ(p.parse_state, STATE_ROW_START);
}

TEST_F(Sequence, StrictEndFailureRepeatsUntilTheOptionIsCleared) {
    csv_set_opts(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
    ASSERT_EQ(parse("a,\"b c"), 6u);
    rec.events.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(fini(), -1);
        EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
        EXPECT_TRUE(rec.events.empty());
        EXPECT_EQ(p.parse_state, STATE_IN_FIELD);
        EXPECT_EQ(p.field_quoted, 1);
        EXPECT_EQ(p.field_len, 3u);
    }
    // More input may still close the field.
    ASSERT_EQ(parse(" d"), 2u);
    EXPECT_EQ(fini(), -1);

    csv_set_opts(&p, CSV_OPT_STRICT);
    EXPECT_EQ(fini(), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("b c d"), R(-1)}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
    rec.events.clear();
    EXPECT_EQ(fini(), 0);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Sequence, ClearingStrictAloneAlsoLiftsTheStrictEndCheck) {
    csv_set_opts(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
    ASSERT_EQ(parse("\"q"), 2u);
    ASSERT_EQ(fini(), -1);
    csv_set_opts(&p, CSV_OPT_STRICT_END);
    EXPECT_EQ(fini(), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("q"), R(-1)}));
}

TEST_F(Sequence, StrictFailureMetAgainThenFiniDelivers) {
    csv_set_opts(&p, CSV_OPT_STRICT);
    EXPECT_EQ(parse("ab\"c"), 2u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    EXPECT_EQ(parse("\"c"), 0u);  // the same byte fails at once
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(fini(), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("ab"), R(-1)}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
}

TEST_F(Sequence, StatusIsStickyAcrossSuccessfulCalls) {
    csv_set_opts(&p, CSV_OPT_STRICT);
    ASSERT_EQ(parse("x\"y"), 1u);
    ASSERT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    // Going on with other bytes succeeds and keeps the status.
    ASSERT_EQ(parse("y,z\n"), 4u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("xy"), F("z"), R('\n')}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    ASSERT_EQ(parse(""), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    EXPECT_EQ(fini(), 0);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
}

TEST_F(Sequence, RecordReusedForASecondInput) {
    ASSERT_EQ(parse("\"open"), 5u);
    ASSERT_EQ(fini(), 0);
    rec.events.clear();
    ASSERT_EQ(parse("a,b\n"), 4u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), F("b"), R('\n')}));
}

// Option bits are looked at while the bytes are handled, so a callback's change applies to the
// byte after the one being handled.
TEST_F(Sequence, OptionsChangedFromACallbackApplyAtOnce) {
    auto strict_after_first = [](void *f, size_t n, void *d) {
        Recorder *r = static_cast<Recorder *>(d);
        record_field(f, n, r);
        csv_set_opts(r->parser, CSV_OPT_STRICT | CSV_OPT_ALL_NEWLINES);
    };
    const std::string input = "a\n\nb\"c";
    EXPECT_EQ(csv_parse(&p, input.data(), input.size(), strict_after_first, record_end, &rec), 4u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), R('\n'), R('\n')}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
}

// The delimiter, quote byte and classifiers are taken once per call: a change made in a callback
// applies from the next call on.
TEST_F(Sequence, BytesAndHooksChangedFromACallbackApplyNextCall) {
    auto switch_delim = [](void *f, size_t n, void *d) {
        Recorder *r = static_cast<Recorder *>(d);
        record_field(f, n, r);
        csv_set_delim(r->parser, ';');
        csv_set_quote(r->parser, '\'');
    };
    const std::string first = "a,b;'c',d";
    ASSERT_EQ(csv_parse(&p, first.data(), first.size(), switch_delim, record_end, &rec),
              first.size());
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), F("b;'c'")}));
    rec.events.clear();
    const std::string second = ";'e,f';g\n";
    ASSERT_EQ(csv_parse(&p, second.data(), second.size(), record_field, record_end, &rec),
              second.size());
    EXPECT_EQ(rec.events, (std::vector<Event>{F("d"), F("e,f"), F("g"), R('\n')}));
}

TEST_F(Sequence, UserDataReachesEveryCallback) {
    struct Seen {
        int fields = 0;
        int records = 0;
    } seen;
    auto on_field = [](void *, size_t, void *d) { ++static_cast<Seen *>(d)->fields; };
    auto on_end = [](int, void *d) { ++static_cast<Seen *>(d)->records; };
    ASSERT_EQ(csv_parse(&p, "a,b\nc", 5, on_field, on_end, &seen), 5u);
    ASSERT_EQ(csv_fini(&p, on_field, on_end, &seen), 0);
    EXPECT_EQ(seen.fields, 3);
    EXPECT_EQ(seen.records, 2);
}

}  // namespace
