// The parser record's operations apart from parsing: defaults, null records, setters and the
// status texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fieldwick.h"
#include "mem_hooks.h"
#include "parse_trace.h"

namespace {

TEST(Record, InitSetsEveryDefault) {
    csv_parser p;
    std::memset(&p, 0x5A, sizeof p);  // init must not depend on what the record held
    ASSERT_EQ(csv_init(&p, 5), 0);
    EXPECT_EQ(csv_get_opts(&p), 5);
    EXPECT_EQ(csv_get_delim(&p), 0x2C);
    EXPECT_EQ(csv_get_quote(&p), 0x22);
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
    EXPECT_EQ(p.parse_state, STATE_ROW_START);
    EXPECT_EQ(p.field_quoted, 0);
    EXPECT_EQ(p.trailing_spaces, 0u);
    // No buffer exists yet; the first one is requested when there is a byte to store.
    EXPECT_EQ(p.field_buf, nullptr);
    EXPECT_EQ(p.field_len, 0u);
    // A null classifier stands for the built-in spaces and line ends, so these two nulls are
    // working defaults.
    EXPECT_EQ(p.space_func, nullptr);
    EXPECT_EQ(p.term_func, nullptr);
    // The step by which the field buffer grows, in bytes.
    EXPECT_EQ(p.blk_size, 128u);
    EXPECT_NE(p.realloc_func, nullptr);
    EXPECT_NE(p.free_func, nullptr);
}

// A record prepared from settings parses as one set up by csv_init and the two setters, whatever
// it held before: each case's input is read differently under the other cases' settings.
TEST(Record, InitFromSettingsParsesWithThem) {
    // One input with the settings to read it, and what the parser must consume, report and
    // deliver.
    struct Case {
        csv_settings settings;
        std::string input;
        size_t consumed;
        int status;
        std::vector<Event> events;
    };
    // The first two inputs are consumed whole, 8 and 10 bytes. The strict one stops at the quote,
    // byte 2, so a and b are consumed and no field is delivered.
    const std::vector<Case> cases = {
        {{0, ';', '\''}, "a;'b;c'\n", 8, CSV_STATUS_OK, {F("a"), F("b;c"), R('\n')}},
        {{0, '\t', '"'}, "a,b\t\"c\td\"\n", 10, CSV_STATUS_OK, {F("a,b"), F("c\td"), R('\n')}},
        // Strict: a quote inside an unquoted field stops the parse at that byte.
        {{CSV_OPT_STRICT, ',', '"'}, "ab\"c\n", 2, CSV_STATUS_PARSE, {}},
    };
    for (const Case &c : cases) {
        csv_parser p;
        // Filling the record with a nonzero pattern exposes any member the initialiser forgets to
        // set.
        std::memset(&p, 0x5A, sizeof p);
        ASSERT_EQ(csv_init_settings(&p, &c.settings), 0);
        EXPECT_EQ(csv_get_opts(&p), c.settings.options);
        EXPECT_EQ(csv_get_delim(&p), c.settings.delimiter);
        EXPECT_EQ(csv_get_quote(&p), c.settings.quote);
        Recorder rec;
        EXPECT_EQ(csv_parse(&p, c.input.data(), c.input.size(), record_field, record_end, &rec),
                  c.consumed)
            << c.input;
        EXPECT_EQ(csv_error(&p), c.status) << c.input;
        // Only a parse that went well is finished. Both of those inputs end their row themselves,
        // so csv_fini must add no further events.
        if (c.status == CSV_STATUS_OK) csv_fini(&p, record_field, record_end, &rec);
        EXPECT_EQ(rec.events, c.events) << c.input;
        csv_free(&p);
    }
    const csv_settings plain = {0, ',', '"'};
    csv_parser p;
    // Either pointer being null is refused with -1.
    EXPECT_EQ(csv_init_settings(nullptr, &plain), -1);
    EXPECT_EQ(csv_init_settings(&p, nullptr), -1);
}

TEST(Record, NullRecordIsAnswered) {
    // Functions that return a result answer -1 for a null record, except the buffer size, which is
    // 0 because its type is size_t.
    EXPECT_EQ(csv_init(nullptr, 0), -1);
    EXPECT_EQ(csv_get_opts(nullptr), -1);
    EXPECT_EQ(csv_set_opts(nullptr, 1), -1);
    EXPECT_EQ(csv_get_buffer_size(nullptr), 0u);
    EXPECT_EQ(csv_fini(nullptr, record_field, record_end, nullptr), -1);
    // The rest must simply return.
    csv_free(nullptr);
    csv_set_delim(nullptr, ';');
    csv_set_quote(nullptr, '\'');
    csv_set_space_func(nullptr, nullptr);
    csv_set_term_func(nullptr, nullptr);
    csv_set_realloc_func(nullptr, mem_hooks::exact_realloc);
    csv_set_free_func(nullptr, mem_hooks::exact_free);
    csv_set_blk_size(nullptr, 1);
}

TEST(Record, StatusTexts) {
    EXPECT_STREQ(csv_strerror(CSV_STATUS_OK), "success");
    EXPECT_STREQ(csv_strerror(CSV_STATUS_PARSE),
                 "error parsing data while strict checking enabled");
    EXPECT_STREQ(csv_strerror(CSV_STATUS_NOMEM), "memory exhausted while increasing buffer size");
    EXPECT_STREQ(csv_strerror(CSV_STATUS_TOOBIG), "data size too large");
    // Values on both sides of the valid range, with the extremes of int, would catch a table
    // lookup that checks only one bound.
    for (int bad : {4, 5, -1, INT_MIN, INT_MAX}) {
        const char *text = csv_strerror(bad);
        ASSERT_NE(text, nullptr) << bad;
        EXPECT_STREQ(text, "invalid status code") << bad;
    }
}

TEST(Record, SettersStoreAnyByte) {
    csv_parser p;
    csv_init(&p, 0);
    ASSERT_EQ(csv_set_opts(&p, 0x10), 0);
    EXPECT_EQ(csv_get_opts(&p), 16);
    ASSERT_EQ(csv_set_opts(&p, 0xFF), 0);
    // A sign-extended 0xFF would come back as -1, which is the answer for a null record.
    EXPECT_EQ(csv_get_opts(&p), 255);  // never sign-extended
    csv_set_delim(&p, 0xFE);
    // The same byte is accepted for delimiter and quote; the setters do not compare the two.
    csv_set_quote(&p, 0xFE);
    EXPECT_EQ(csv_get_delim(&p), 254);
    EXPECT_EQ(csv_get_quote(&p), 254);
    // Zero is stored as given and not replaced by the default.
    csv_set_blk_size(&p, 0);
    EXPECT_EQ(p.blk_size, 0u);
}

TEST(Record, NullMemoryHooksAreIgnored) {
    csv_parser p;
    csv_init(&p, 0);
    // The hook counters are shared between tests, so they are cleared before this parser starts to
    // use them.
    mem_hooks::reset();
    mem_hooks::install(&p);
    // A null hook leaves the current one in place, unlike a null classifier, which brings the
    // default back.
    csv_set_realloc_func(&p, nullptr);
    csv_set_free_func(&p, nullptr);
    EXPECT_EQ(p.realloc_func, &mem_hooks::exact_realloc);
    EXPECT_EQ(p.free_func, &mem_hooks::exact_free);
    // A single byte of data is enough to make the parser request its first buffer, of the default
    // 128 bytes. The callbacks may be null.
    ASSERT_EQ(csv_parse(&p, "a", 1, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(mem_hooks::requests, std::vector<size_t>{128});
    csv_free(&p);
    EXPECT_EQ(mem_hooks::frees, 1u);
    EXPECT_EQ(mem_hooks::live_blocks, 0u);
}

int dot_is_space(int c) { return c == '.'; }
int bang_is_term(int c) { return c == '!'; }

TEST(Record, NullClassifierRestoresDefaults) {
    csv_parser p;
    csv_init(&p, 0);
    Recorder rec;
    csv_set_space_func(&p, dot_is_space);
    csv_set_term_func(&p, bang_is_term);
    // With these classifiers the leading dot is trimmed, while the second dot stays because
    // ordinary bytes follow it. The space and line feed are now plain data and only the
    // exclamation mark ends the row.
    const std::string custom = ".a. \n!";
    ASSERT_EQ(csv_parse(&p, custom.data(), custom.size(), record_field, record_end, &rec),
              custom.size());
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a. \n"), R('!')}));

    // The old events are dropped so that the comparison below sees the second parse alone.
    rec.events.clear();
    csv_set_space_func(&p, nullptr);
    csv_set_term_func(&p, nullptr);
    // With the defaults back, blanks and tabs are trimmed at both ends, the dot stays in the
    // field, the carriage return ends the first row, and the exclamation mark is a field of its
    // own.
    const std::string plain = " \ta.\t \r!\n";
    ASSERT_EQ(csv_parse(&p, plain.data(), plain.size(), record_field, record_end, &rec),
              plain.size());
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a."), R('\r'), F("!"), R('\n')}));
    csv_free(&p);
}

TEST(Record, FreeTwiceKeepsEverythingButTheBuffer) {
    csv_parser p;
    csv_init(&p, CSV_OPT_STRICT);
    mem_hooks::reset();
    mem_hooks::install(&p);
    csv_set_delim(&p, ';');
    // Leaves the parser inside a quoted field, with a and b stored and the row still open.
    ASSERT_EQ(csv_parse(&p, "x;\"ab", 5, nullptr, nullptr, nullptr), 5u);
    // The quote is consumed and the c after it is refused, hence a result of 1.
    ASSERT_EQ(csv_parse(&p, "\"c", 2, nullptr, nullptr, nullptr), 1u);  // strict failure at c
    ASSERT_EQ(csv_get_buffer_size(&p), 128u);

    csv_free(&p);
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
    EXPECT_EQ(p.field_buf, nullptr);
    EXPECT_EQ(mem_hooks::frees, 1u);
    EXPECT_EQ(mem_hooks::live_blocks, 0u);
    csv_free(&p);
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
    EXPECT_EQ(mem_hooks::frees, 1u);  // nothing to release the second time

    // From here on, freeing must have left the rest alone: the position in the parse, the error,
    // the settings and the hooks.
    EXPECT_EQ(p.parse_state, STATE_QUOTE_SEEN);
    EXPECT_EQ(p.field_quoted, 1);
    // The three bytes are a, b and the quote. The count survives although the buffer it described
    // has been released.
    EXPECT_EQ(p.field_len, 3u);
    EXPECT_EQ(p.trailing_spaces, 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
    EXPECT_EQ(csv_get_opts(&p), CSV_OPT_STRICT);
    EXPECT_EQ(csv_get_delim(&p), ';');
    EXPECT_EQ(p.realloc_func, &mem_hooks::exact_realloc);
    EXPECT_EQ(p.blk_size, 128u);
}

TEST(Record, FreedRecordAtRowStartParsesAgain) {
    csv_parser p;
    csv_init(&p, 0);
    mem_hooks::reset();
    mem_hooks::install(&p);
    Recorder rec;
    ASSERT_EQ(csv_parse(&p, "a\n", 2, record_field, record_end, &rec), 2u);
    // The row has ended, so no partly read field is lost with the buffer and the parser can go on.
    csv_free(&p);
    ASSERT_EQ(csv_parse(&p, "b\n", 2, record_field, record_end, &rec), 2u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), R('\n'), F("b"), R('\n')}));
    EXPECT_EQ(csv_get_buffer_size(&p), 128u);
    // Two requests of 128: one for the first row, and one because the free took that buffer away.
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{128, 128}));
    csv_free(&p);
    EXPECT_EQ(mem_hooks::live_blocks, 0u);
}

TEST(Record, EmptyInputAllocatesNothing) {
    csv_parser p;
    csv_init(&p, 0);
    mem_hooks::reset();
    mem_hooks::install(&p);
    Recorder rec;
    // A null pointer is acceptable when the length is 0.
    EXPECT_EQ(csv_parse(&p, nullptr, 0, record_field, record_end, &rec), 0u);
    EXPECT_EQ(csv_parse(&p, "x", 0, record_field, record_end, &rec), 0u);
    EXPECT_TRUE(mem_hooks::requests.empty());
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
    EXPECT_EQ(p.parse_state, STATE_ROW_START);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
    // Finishing with nothing read succeeds and reports neither a field nor a row.
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(mem_hooks::requests.empty());
}

TEST(Record, BufferSizeKeptAfterFini) {
    csv_parser p;
    csv_init(&p, 0);
    // With steps of 128, 256 bytes are too few for 300 and 384 is the first size that holds them.
    const std::string field(300, 'q');
    ASSERT_EQ(csv_parse(&p, field.data(), field.size(), nullptr, nullptr, nullptr), field.size());
    EXPECT_EQ(csv_get_buffer_size(&p), 384u);  // linear growth: 128, 256, 384
    ASSERT_EQ(csv_fini(&p, nullptr, nullptr, nullptr), 0);
    // csv_fini completes the field but keeps the buffer for further use; only csv_free releases
    // it.
    EXPECT_EQ(csv_get_buffer_size(&p), 384u);
    EXPECT_NE(p.field_buf, nullptr);
    csv_free(&p);
}

}  // namespace
