// The quoting writers: the bytes of the quoted form, truncation into small buffers, null
// arguments, and streams that fail part way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fieldwick.h"

using namespace std::string_literals;

namespace {

struct WriteCase {
    const char *name;
    std::string field;
    unsigned char quote;
    std::string quoted;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

std::string all_bytes() {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
}

std::string all_bytes_quoted() {
    std::string s = "\"";
    for (int c = 0; c < 256; ++c) {
        if (c == '"') s += '"';
        s += static_cast<char>(c);
    }
    return s + "\"";
}

const WriteCase kWrites[] = {
    {"empty", "", '"', "\"\""},
    {"plain_word", "abc", '"', "\"abc\""},
    {"inner_quote", "a\"b", '"', "\"a\"\"b\""},
    {"only_quote", "\"", '"', "\"\"\"\""},
    {"quotes_at_both_ends", "\"x\"", '"', "\"\"\"x\"\"\""},
    {"nothing_else_escaped", "\0\n,\r\t\x80\xff"s, '"', "\"\0\n,\r\t\x80\xff\""s},
    {"every_byte", all_bytes(), '"', all_bytes_quoted()},
    {"other_quote_doubles_only_itself", "\"'", '\'', "'\"'''"},
    {"double_quote_with_apostrophe", "\"'", '"', "\"\"\"'\""},
    {"quote_ff", "A\xff", 0xff, "\xff" "A\xff\xff\xff"},
    {"quote_nul", "\0a\0"s, '\0', "\0\0\0a\0\0\0"s},
};

class Writers : public ::testing::TestWithParam<WriteCase> {};

std::string to_memstream(const WriteCase &c, bool plain, int *result) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    if (fp == nullptr) {
        ADD_FAILURE() << "open_memstream failed";
        return std::string();
    }
    *result = plain ? csv_fwrite(fp, c.field.data(), c.field.size())
                    : csv_fwrite2(fp, c.field.data(), c.field.size(), c.quote);
    std::fclose(fp);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

TEST_P(Writers, BufferGetsTheQuotedForm) {
    const WriteCase &c = GetParam();
    const size_t need = c.quoted.size();
    std::vector<unsigned char> dest(need + 4, 0x5C);
    EXPECT_EQ(csv_write2(dest.data(), need, c.field.data(), c.field.size(), c.quote), need);
    EXPECT_EQ(std::string(dest.begin(), dest.begin() + need), c.quoted);
    EXPECT_EQ(std::vector<unsigned char>(dest.begin() + need, dest.end()),
              std::vector<unsigned char>(4, 0x5C));
    if (c.quote == '"') {
        std::vector<unsigned char> plain(need + 1, 0x5C);
        EXPECT_EQ(csv_write(plain.data(), plain.size(), c.field.data(), c.field.size()), need);
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + need), c.quoted);
        EXPECT_EQ(plain[need], 0x5C);  // no terminating NUL
    }
}

TEST_P(Writers, TruncatedAtEverySize) {
    const WriteCase &c = GetParam();
    const size_t need = c.quoted.size();
    for (size_t size = 0; size <= need + 1; ++size) {
        std::vector<unsigned char> dest(need + 2, 0x5C);
        ASSERT_EQ(csv_write2(dest.data(), size, c.field.data(), c.field.size(), c.quote), need)
            << "size " << size;
        const size_t kept = size < need ? size : need;
        ASSERT_EQ(std::string(dest.begin(), dest.begin() + kept), c.quoted.substr(0, kept))
            << "size " << size;
        for (size_t i = kept; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], 0x5C) << "size " << size << ", byte " << i << " was written";
    }
}

TEST_P(Writers, NullDestinationGivesTheLength) {
    const WriteCase &c = GetParam();
    EXPECT_EQ(csv_write2(nullptr, 1000, c.field.data(), c.field.size(), c.quote),
              c.quoted.size());
    if (c.quote == '"') {
        EXPECT_EQ(csv_write(nullptr, 0, c.field.data(), c.field.size()), c.quoted.size());
    }
}

TEST_P(Writers, StreamGetsTheQuotedForm) {
    const WriteCase &c = GetParam();
    int result = -2;
    EXPECT_EQ(to_memstream(c, false, &result), c.quoted);
    EXPECT_EQ(result, 0);
    if (c.quote == '"') {
        result = -2;
        EXPECT_EQ(to_memstream(c, true, &result), c.quoted);
        EXPECT_EQ(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, Writers, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(WritersNull, NullSourceWritesNothing) {
    unsigned char dest[8];
    std::memset(dest, 0x5C, sizeof dest);
    EXPECT_EQ(csv_write(dest, sizeof dest, nullptr, 5), 0u);
    EXPECT_EQ(csv_write2(dest, sizeof dest, nullptr, 0, '\''), 0u);
    for (unsigned char b : dest) EXPECT_EQ(b, 0x5C);

    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite(fp, nullptr, 3), 0);
    EXPECT_EQ(csv_fwrite2(fp, nullptr, 0, '\''), 0);
    std::fclose(fp);
    EXPECT_EQ(len, 0u);
    std::free(buf);
}

TEST(WritersNull, NullStreamWritesNothing) {
    EXPECT_EQ(csv_fwrite(nullptr, "abc", 3), 0);
    EXPECT_EQ(csv_fwrite2(nullptr, "abc", 3, '\''), 0);
}

// A stream that takes `room` bytes and then refuses every write. Unbuffered, so each fputc
// reaches the write function at once.
struct Sink {
    std::string got;
    size_t room;
    int refused = 0;  // writes that came after the room ran out
};

ssize_t sink_write(void *cookie, const char *buf, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    if (s->got.size() >= s->room) {
        ++s->refused;
        return -1;
    }
    size_t take = s->room - s->got.size();
    if (take > size) take = size;
    s->got.append(buf, take);
    return static_cast<ssize_t>(take);
}

FILE *open_sink(Sink *s) {
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, nullptr};
    FILE *fp = fopencookie(s, "w", io);
    if (fp != nullptr) setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

TEST(WritersStream, FailurePartWayKeepsTheEarlierBytes) {
    const std::string field = "a\"\xff" "b";
    const std::string quoted = "\"a\"\"\xff" "b\"";
    for (size_t room = 0; room < quoted.size(); ++room) {
        SCOPED_TRACE(room);
        Sink sink{std::string(), room};
        FILE *fp = open_sink(&sink);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(csv_fwrite(fp, field.data(), field.size()), EOF);
        EXPECT_EQ(sink.got, quoted.substr(0, room));
        EXPECT_EQ(sink.refused, 1);  // the writer stops at the first failure
        EXPECT_TRUE(std::ferror(fp));
        std::fclose(fp);
    }
    // With room for everything the same stream succeeds.
    Sink sink{std::string(), quoted.size()};
    FILE *fp = open_sink(&sink);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite(fp, field.data(), field.size()), 0);
    EXPECT_EQ(sink.got, quoted);
    std::fclose(fp);
}

TEST(WritersStream, QuoteFfIsNotTakenForFailure) {
    // Every byte written here is 0xFF; a writer that compared the byte it passed, rather than
    // fputc's result, with EOF would stop after the first.
    const std::string field = "\xff\xff";
    Sink sink{std::string(), 100};
    FILE *fp = open_sink(&sink);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite2(fp, field.data(), field.size(), 0xff), 0);
    EXPECT_EQ(sink.got, std::string(6, '\xff'));
    std::fclose(fp);

    Sink short_sink{std::string(), 3};
    fp = open_sink(&short_sink);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite2(fp, field.data(), field.size(), 0xff), EOF);
    EXPECT_EQ(short_sink.got, std::string(3, '\xff'));
    std::fclose(fp);
}

}  // namespace
