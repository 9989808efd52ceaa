// Growth of the field buffer: the hook calls it makes, its failures and how the parse goes on
// after them, and that no sequence of public calls lets a byte land outside the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fieldwick.h"
#include "growth.h"
#include "mem_hooks.h"
#include "parse_trace.h"

namespace {

class Growth : public ::testing::Test {
protected:
    void SetUp() override {
        mem_hooks::reset();
        csv_init(&p, 0);
        mem_hooks::install(&p);
        rec.parser = &p;
    }
    void TearDown() override {
        csv_free(&p);
        EXPECT_EQ(mem_hooks::live_blocks, 0u);
        EXPECT_EQ(rec.faults, std::vector<std::string>());
    }
    size_t parse(const std::string &s) {
        return csv_parse(&p, s.data(), s.size(), record_field, record_end, &rec);
    }
    csv_parser p;
    Recorder rec;
};

TEST_F(Growth, OneHookCallPerStep) {
    const std::string field(300, 'a');
    ASSERT_EQ(parse(field + ","), field.size() + 1);
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{128, 256, 384}));
    EXPECT_EQ(rec.events, std::vector<Event>{F(field)});
    // The buffer is reused by later fields and records: no more calls.
    ASSERT_EQ(parse("b\n" + field + "\n"), field.size() + 3);
    EXPECT_EQ(mem_hooks::requests.size(), 3u);
}

TEST_F(Growth, BlockSizeOne) {
    csv_set_blk_size(&p, 1);
    ASSERT_EQ(parse("abc,\"de\"\n"), 9u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("abc"), F("de"), R('\n')}));
    // The room test runs before every byte, stored or not, so the buffer ends one byte larger
    // than the longest run of held bytes (abc, held before the delimiter).
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{1, 2, 3, 4}));
    EXPECT_EQ(csv_get_buffer_size(&p), 4u);
}

TEST_F(Growth, RefusedFirstAllocationHalvesEightTimes) {
    mem_hooks::limit = 0;
    EXPECT_EQ(parse("a,b\n"), 0u);
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{128, 64, 32, 16, 8, 4, 2, 1}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
    EXPECT_EQ(p.field_buf, nullptr);
    EXPECT_EQ(p.parse_state, STATE_ROW_START);
    EXPECT_TRUE(rec.events.empty());

    // Once memory can be had, the same input parses from its start.
    mem_hooks::limit = SIZE_MAX;
    EXPECT_EQ(parse("a,b\n"), 4u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), F("b"), R('\n')}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);  // sticky until csv_fini
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
}

TEST_F(Growth, RefusedFullStepTakesHalf) {
    mem_hooks::limit = 200;
    const std::string field(129, 'a');
    ASSERT_EQ(parse(field), field.size());
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{128, 256, 192}));
    EXPECT_EQ(csv_get_buffer_size(&p), 192u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
    ASSERT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(field), R(-1)}));
}

TEST_F(Growth, ZeroBlockSizeIsTooBig) {
    csv_set_blk_size(&p, 0);
    EXPECT_EQ(parse("a"), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_TOOBIG);
    EXPECT_TRUE(mem_hooks::requests.empty());
    EXPECT_EQ(csv_get_buffer_size(&p), 0u);
}

// Hands out no memory at all: the sizes near SIZE_MAX can only be asked for, never used.
std::vector<size_t> g_fake_requests;
unsigned char g_fake_block[1];
void *fake_realloc(void *, size_t size) {
    g_fake_requests.push_back(size);
    return g_fake_block;
}

TEST(GrowthCap, NeverBeyondSizeMax) {
    csv_parser p;
    csv_init(&p, 0);
    csv_set_realloc_func(&p, fake_realloc);
    p.field_buf = g_fake_block;
    p.buffer_size = SIZE_MAX - 10;
    g_fake_requests.clear();

    ASSERT_EQ(csv_increase_buffer(&p), 0);
    EXPECT_EQ(g_fake_requests, std::vector<size_t>{SIZE_MAX});
    EXPECT_EQ(p.buffer_size, SIZE_MAX);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);

    EXPECT_EQ(csv_increase_buffer(&p), -1);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_TOOBIG);
    EXPECT_EQ(g_fake_requests.size(), 1u);
    EXPECT_EQ(p.buffer_size, SIZE_MAX);
    EXPECT_EQ(p.field_buf, g_fake_block);

    // A step that exactly reaches the cap is still taken whole.
    p.buffer_size = SIZE_MAX - 128;
    ASSERT_EQ(csv_increase_buffer(&p), 0);
    EXPECT_EQ(g_fake_requests.back(), SIZE_MAX);
    p.field_buf = nullptr;  // the block is not the library's to release
    p.buffer_size = 0;
}

TEST_F(Growth, DirectGrowthFailureChangesOnlyTheStatus) {
    ASSERT_EQ(parse("abc"), 3u);
    unsigned char *before = p.field_buf;
    mem_hooks::limit = 128;
    EXPECT_EQ(csv_increase_buffer(&p), -1);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_EQ(p.field_buf, before);
    EXPECT_EQ(csv_get_buffer_size(&p), 128u);
    EXPECT_EQ(p.field_len, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p.field_buf), 3), "abc");
}

// The room test runs before the delimiter although the delimiter is not stored.
TEST_F(Growth, FailureAtRoomTestLeavesTheDelimiter) {
    const std::string field(128, 'f');
    const std::string input = field + ",b\n";
    mem_hooks::limit = 128;
    ASSERT_EQ(parse(input), 128u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(p.parse_state, STATE_IN_FIELD);
    EXPECT_EQ(p.field_len, 128u);
    EXPECT_EQ(csv_get_buffer_size(&p), 128u);

    mem_hooks::limit = SIZE_MAX;
    ASSERT_EQ(parse(input.substr(128)), 3u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(field), F("b"), R('\n')}));
    EXPECT_EQ(csv_get_buffer_size(&p), 256u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);  // sticky
}

TEST_F(Growth, NulTerminateGrowsOneByteEarlier) {
    for (unsigned char opts : {0, CSV_OPT_NUL_TERMINATE}) {
        SCOPED_TRACE(static_cast<int>(opts));
        csv_free(&p);
        csv_init(&p, opts);
        mem_hooks::install(&p);
        const size_t last_fit = opts ? 127 : 128;
        ASSERT_EQ(parse(std::string(last_fit, 'n')), last_fit);
        EXPECT_EQ(csv_get_buffer_size(&p), 128u);
        ASSERT_EQ(parse("n"), 1u);
        EXPECT_EQ(csv_get_buffer_size(&p), 256u);
        csv_fini(&p, nullptr, nullptr, nullptr);
    }
}

TEST_F(Growth, NulStoredWithNullCallbacks) {
    csv_set_opts(&p, CSV_OPT_NUL_TERMINATE);
    ASSERT_EQ(csv_parse(&p, "abc,", 4, nullptr, nullptr, nullptr), 4u);
    EXPECT_EQ(p.field_buf[3], 0);
    ASSERT_EQ(csv_parse(&p, "de\n", 3, nullptr, nullptr, nullptr), 3u);
    EXPECT_EQ(p.field_buf[2], 0);
    EXPECT_EQ(p.field_buf[4], 0xAA);  // nothing is stored beyond the NUL
    ASSERT_EQ(csv_parse(&p, "\"wxyz\"  ", 8, nullptr, nullptr, nullptr), 8u);
    ASSERT_EQ(csv_fini(&p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(p.field_buf[4], 0);  // behind wxyz, over the held closing quote
    EXPECT_EQ(p.field_buf[6], ' ');
}

TEST_F(Growth, NulStoredWithoutTheOptionNever) {
    ASSERT_EQ(csv_parse(&p, "abc,de\n", 7, nullptr, nullptr, nullptr), 7u);
    // Without callbacks an engine may skip copying delivered fields, but no byte of the buffer
    // becomes a NUL: not behind abc, not behind de.
    for (size_t k = 0; k < 3; ++k) EXPECT_NE(p.field_buf[k], 0) << "at " << k;
    EXPECT_EQ(p.field_buf[3], 0xAA);
}

// Hardening: the option switched on in the middle of a field that already fills the buffer.
TEST_F(Growth, NulTerminateSwitchedOnMidFieldInParse) {
    const std::string field(128, 'm');
    ASSERT_EQ(parse(field), 128u);
    ASSERT_EQ(csv_get_buffer_size(&p), 128u);
    csv_set_opts(&p, CSV_OPT_NUL_TERMINATE);

    mem_hooks::limit = 128;
    EXPECT_EQ(parse(",x\n"), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(p.parse_state, STATE_IN_FIELD);
    EXPECT_EQ(p.field_len, 128u);

    mem_hooks::limit = SIZE_MAX;
    ASSERT_EQ(parse(",x\n"), 3u);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(field), F("x"), R('\n')}));
    EXPECT_EQ(csv_get_buffer_size(&p), 256u);
}

TEST_F(Growth, NulTerminateSwitchedOnMidFieldTooBig) {
    const std::string field(128, 'm');
    ASSERT_EQ(parse(field), 128u);
    csv_set_blk_size(&p, 0);
    csv_set_opts(&p, CSV_OPT_NUL_TERMINATE);
    EXPECT_EQ(parse(","), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_TOOBIG);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(p.parse_state, STATE_IN_FIELD);
    EXPECT_EQ(p.field_len, 128u);
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), -1);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_TOOBIG);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Growth, NulTerminateSwitchedOnMidFieldInFini) {
    const std::string field(128, 'm');
    ASSERT_EQ(parse(field), 128u);
    csv_set_opts(&p, CSV_OPT_NUL_TERMINATE);

    mem_hooks::limit = 128;
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), -1);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(p.parse_state, STATE_IN_FIELD);
    EXPECT_EQ(p.field_len, 128u);

    mem_hooks::limit = SIZE_MAX;
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(field), R(-1)}));
    EXPECT_EQ(csv_error(&p), CSV_STATUS_OK);
    EXPECT_EQ(p.parse_state, STATE_ROW_START);
}

TEST_F(Growth, NulTerminateSwitchedOnFromCallback) {
    // The first field's callback turns the option on; from the next byte on, the room test
    // keeps one byte free, so the fields after it make the buffer grow one byte earlier.
    struct Switch {
        Recorder *rec;
        csv_parser *p;
    } sw{&rec, &p};
    auto on_field = [](void *f, size_t n, void *d) {
        Switch *s = static_cast<Switch *>(d);
        record_field(f, n, s->rec);
        csv_set_opts(s->p, CSV_OPT_NUL_TERMINATE);
    };
    auto on_end = [](int v, void *d) { record_end(v, static_cast<Switch *>(d)->rec); };
    const std::string b(127, 'b'), c(255, 'c');
    const std::string input = "a," + b + "," + c + "\n";
    ASSERT_EQ(csv_parse(&p, input.data(), input.size(), on_field, on_end, &sw), input.size());
    EXPECT_EQ(rec.events, (std::vector<Event>{F("a"), F(b), F(c), R('\n')}));
    EXPECT_EQ(mem_hooks::requests, (std::vector<size_t>{128, 256, 384}));
}

// Hardening: csv_free in the middle of a field, then csv_parse. The held length survives the
// release; the next call must allocate room for all of it before it appends.
TEST_F(Growth, FreeMidFieldThenParse) {
    const std::string held(300, 'h');
    ASSERT_EQ(parse(held), 300u);
    csv_free(&p);
    ASSERT_EQ(p.field_len, 300u);
    ASSERT_EQ(mem_hooks::live_blocks, 0u);

    ASSERT_EQ(parse("xy,z\n"), 5u);
    ASSERT_EQ(rec.events.size(), 3u);
    const std::string &got = rec.events[0].bytes;
    ASSERT_EQ(got.size(), 302u);
    EXPECT_EQ(got.substr(300), "xy");
    EXPECT_EQ(got.substr(0, 300), std::string(300, '\0'));
    EXPECT_EQ(rec.events[1], F("z"));
    EXPECT_EQ(rec.events[2], R('\n'));
    EXPECT_GE(csv_get_buffer_size(&p), 302u);
    EXPECT_EQ(csv_get_buffer_size(&p) % 128, 0u);  // still grown in steps
}

TEST_F(Growth, FreeMidFieldWithNulTerminate) {
    csv_set_opts(&p, CSV_OPT_NUL_TERMINATE);
    const std::string held(255, 'h');
    ASSERT_EQ(parse("\"" + held), 256u);
    ASSERT_EQ(csv_get_buffer_size(&p), 256u);
    csv_free(&p);
    ASSERT_EQ(parse("\"\n"), 2u);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].bytes.size(), 255u);
    EXPECT_EQ(rec.events[1], R('\n'));
    EXPECT_GE(csv_get_buffer_size(&p), 257u);
}

// The first block after the release is granted, the room for the held bytes is not.
TEST_F(Growth, FreeMidFieldRefusedLeavesStateAsItWas) {
    ASSERT_EQ(parse(std::string(200, 'h')), 200u);
    csv_free(&p);
    mem_hooks::limit = 128;
    EXPECT_EQ(parse("x"), 0u);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_EQ(p.field_len, 200u);
    EXPECT_EQ(p.parse_state, STATE_IN_FIELD);

    mem_hooks::limit = SIZE_MAX;
    ASSERT_EQ(parse("x\n"), 2u);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0], F(std::string(200, '\0') + "x"));
    EXPECT_EQ(rec.events[1], R('\n'));
}

TEST_F(Growth, FreeMidFieldRefusedThenFini) {
    ASSERT_EQ(parse(std::string(200, 'h')), 200u);
    csv_free(&p);
    mem_hooks::limit = 128;
    ASSERT_EQ(parse("x"), 0u);

    // csv_fini must not hand out 200 bytes from a smaller buffer: without room it fails as a
    // growth failure does, and delivers once the room can be had.
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), -1);
    EXPECT_EQ(csv_error(&p), CSV_STATUS_NOMEM);
    EXPECT_TRUE(rec.events.empty());
    mem_hooks::limit = SIZE_MAX;
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(std::string(200, '\0')), R(-1)}));
}

TEST_F(Growth, FreeMidFieldThenFini) {
    ASSERT_EQ(parse("\"" + std::string(150, 'h')), 151u);
    csv_free(&p);
    EXPECT_EQ(csv_fini(&p, record_field, record_end, &rec), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{F(std::string(150, '\0')), R(-1)}));
}

}  // namespace
