// The quoting writers: the bytes of the quoted form, truncation into small buffers, null
// arguments, and streams that fail part way; the same for the writers that quote only where
// needed, on fields that reach each of their tests (short and long, every special byte at the
// edges of the 16-byte steps), each held against the byte-at-a-time reference writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytewise_writers.h"
#include "fieldwick.h"
#include "seeded.h"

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
    {"quote_ff", "A\xff", 0xff,
     "\xff"
     "A\xff\xff\xff"},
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

// Calls write(dest, size) for every size up to one past the whole form and one past the longest
// form of the field (2 n + 2 bytes, from where the writers take 16 bytes a step): each call must
// return the whole length and store exactly the first `size` bytes of `want`, nothing beyond.
template <class Write>
void expect_cut_at_every_size(const std::string &want, size_t field_size, Write write) {
    const size_t need = want.size();
    const size_t last = std::max(need, 2 * field_size + 2) + 1;
    for (size_t size = 0; size <= last; ++size) {
        std::vector<unsigned char> dest(last + 16, 0x5C);
        ASSERT_EQ(write(dest.data(), size), need) << "size " << size;
        const size_t kept = size < need ? size : need;
        ASSERT_EQ(std::string(dest.begin(), dest.begin() + kept), want.substr(0, kept))
            << "size " << size;
        for (size_t i = kept; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], 0x5C) << "size " << size << ", byte " << i << " was written";
    }
}

TEST_P(Writers, TruncatedAtEverySize) {
    const WriteCase &c = GetParam();
    for (auto write2 : {csv_write2, csv_write2_bytewise}) {
        expect_cut_at_every_size(c.quoted, c.field.size(), [&](unsigned char *dest, size_t size) {
            return write2(dest, size, c.field.data(), c.field.size(), c.quote);
        });
    }
}

TEST_P(Writers, NullDestinationGivesTheLength) {
    const WriteCase &c = GetParam();
    EXPECT_EQ(csv_write2(nullptr, 1000, c.field.data(), c.field.size(), c.quote), c.quoted.size());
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
    const std::string field =
        "a\"\xff"
        "b";
    const std::string quoted =
        "\"a\"\"\xff"
        "b\"";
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

// The writers that quote only where the reader needs it.
struct NeededCase {
    const char *name;
    std::string field;
    unsigned char delim, quote;
    std::string want;
};

void PrintTo(const NeededCase &c, std::ostream *os) { *os << c.name; }

std::string q(const std::string &s) { return "\"" + s + "\""; }
const std::string kLong = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 bytes

std::string with_at(std::string s, size_t at, char c) {
    s[at] = c;
    return s;
}

const NeededCase kNeeded[] = {
    {"plain", "abc", ',', '"', "abc"},
    {"empty_is_nothing", "", ',', '"', ""},
    {"delimiter", "a,b", ',', '"', q("a,b")},
    {"quote_doubled", "a\"b", ',', '"', "\"a\"\"b\""},
    {"carriage_return", "a\rb", ',', '"', q("a\rb")},
    {"line_feed", "a\nb", ',', '"', q("a\nb")},
    {"leading_space", " a", ',', '"', q(" a")},
    {"trailing_tab", "a\t", ',', '"', q("a\t")},
    {"only_a_space", " ", ',', '"', q(" ")},
    {"inner_blanks_stay_plain", "a b\tc", ',', '"', "a b\tc"},
    {"other_delimiter_comma_is_plain", "a,b", ';', '"', "a,b"},
    {"other_delimiter", "a;b", ';', '"', q("a;b")},
    {"apostrophe_quote", "it's", ',', '\'', "'it''s'"},
    {"double_quote_plain_under_apostrophe", "say \"x\"", ',', '\'', "say \"x\""},
    {"tab_delimiter", "a\tb", '\t', '"', q("a\tb")},
    {"space_delimiter", "a b", ' ', '"', q("a b")},
    {"nul_and_high_bytes_plain", "\0\x80\xff"s, ',', '"', "\0\x80\xff"s},
    {"long_plain", kLong, ',', '"', kLong},
    {"long_delimiter_first", with_at(kLong, 0, ','), ',', '"', q(with_at(kLong, 0, ','))},
    {"long_delimiter_at_15", with_at(kLong, 15, ','), ',', '"', q(with_at(kLong, 15, ','))},
    {"long_delimiter_at_16", with_at(kLong, 16, ','), ',', '"', q(with_at(kLong, 16, ','))},
    {"long_line_feed_last", with_at(kLong, 39, '\n'), ',', '"', q(with_at(kLong, 39, '\n'))},
    {"long_quote_at_31", with_at(kLong, 31, '"'), ',', '"',
     q(kLong.substr(0, 31) + "\"\"" + kLong.substr(32))},
    {"long_leading_space", with_at(kLong, 0, ' '), ',', '"', q(with_at(kLong, 0, ' '))},
    {"long_trailing_space", with_at(kLong, 39, ' '), ',', '"', q(with_at(kLong, 39, ' '))},
    {"long_inner_space_plain", with_at(kLong, 20, ' '), ',', '"', with_at(kLong, 20, ' ')},
    {"long_all_quotes", std::string(33, '"'), ',', '"', q(std::string(66, '"'))},
    {"long_quote_ff", with_at(kLong, 17, '\xff'), ',', 0xff,
     "\xff" + kLong.substr(0, 17) + "\xff\xff" + kLong.substr(18) + "\xff"},
};

class NeededWriters : public ::testing::TestWithParam<NeededCase> {};

TEST_P(NeededWriters, BufferAtEverySizeAndStream) {
    const NeededCase &c = GetParam();
    const size_t need = c.want.size();
    for (auto write_needed : {csv_write_needed, csv_write_needed_bytewise}) {
        expect_cut_at_every_size(c.want, c.field.size(), [&](unsigned char *dest, size_t size) {
            return write_needed(dest, size, c.field.data(), c.field.size(), c.delim, c.quote);
        });
    }
    EXPECT_EQ(csv_write_needed(nullptr, 100, c.field.data(), c.field.size(), c.delim, c.quote),
              need);

    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite_needed(fp, c.field.data(), c.field.size(), c.delim, c.quote), 0);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, len), c.want);
    std::free(buf);
}

INSTANTIATE_TEST_SUITE_P(Fields, NeededWriters, ::testing::ValuesIn(kNeeded),
                         [](const ::testing::TestParamInfo<NeededCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(NeededWritersNull, NullSourceOrStreamWritesNothing) {
    unsigned char dest[4] = {0x5C, 0x5C, 0x5C, 0x5C};
    EXPECT_EQ(csv_write_needed(dest, sizeof dest, nullptr, 3, ',', '"'), 0u);
    EXPECT_EQ(dest[0], 0x5C);
    EXPECT_EQ(csv_fwrite_needed(nullptr, "a,b", 3, ',', '"'), 0);
    Sink sink{std::string(), 100};
    FILE *fp = open_sink(&sink);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(csv_fwrite_needed(fp, nullptr, 3, ',', '"'), 0);
    std::fclose(fp);
    EXPECT_EQ(sink.got, "");
}

TEST(NeededWritersStream, FailurePartWayKeepsTheEarlierBytes) {
    for (const std::string &field : {kLong, "a\"b\"\"c,d"s}) {
        const std::string want =
            csv_write_needed(nullptr, 0, field.data(), field.size(), ',', '"') == field.size()
                ? field
                : "\"a\"\"b\"\"\"\"c,d\"";
        for (size_t room = 0; room < want.size(); ++room) {
            SCOPED_TRACE(testing::Message() << field << " room " << room);
            Sink sink{std::string(), room};
            FILE *fp = open_sink(&sink);
            ASSERT_NE(fp, nullptr);
            EXPECT_EQ(csv_fwrite_needed(fp, field.data(), field.size(), ',', '"'), EOF);
            EXPECT_EQ(sink.got, want.substr(0, room));
            EXPECT_TRUE(std::ferror(fp));
            std::fclose(fp);
        }
    }
}

// Generated fields of every length up to 150, with special bytes at random places (none in
// many, a few in others, runs of quote bytes in some), through the buffer writers and their
// byte-at-a-time references, into destinations of every size that matters: none, one byte, cut
// inside the form, exactly the form, and the longest form (2 n + 2 bytes) and beyond, where the
// writers copy 16 bytes a step. Both must give the same result and store the same bytes, none
// past the form or the destination. Each field lies in an allocation of its own size, so that
// the sanitizers catch a read past it.
std::string hex(const std::string &f) {
    std::string out;
    char two[4];
    for (char c : f) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

TEST(BufferWritersGenerated, MatchTheBytewiseWritersAtEveryRoom) {
    const struct {
        unsigned char delim, quote;
    } setups[] = {{',', '"'}, {';', '\''}, {'\t', 0xff}, {'\0', ' '}};
    const char rare[] = {',', ';', '"', '\'', '\r', '\n', ' ', '\t', '\xff', '\0'};
    Seeded r(11);
    for (const auto &setup : setups) {
        for (size_t n = 0; n <= 150; ++n) {
            for (int round = 0; round < 24; ++round) {
                // round 0: no special byte at all; then ever more of them, or a run of quotes.
                std::vector<unsigned char> field(n);
                for (unsigned char &c : field)
                    c = round && r.below(40) < unsigned(round % 6)
                            ? static_cast<unsigned char>(rare[r.below(sizeof rare)])
                            : static_cast<unsigned char>('a' + r.below(26));
                if (round == 23 && n)
                    for (size_t i = r.below(unsigned(n)); i < n && r.below(4); ++i)
                        field[i] = setup.quote;
                // An empty vector may have no storage; a null source is no field at all.
                const void *src = n ? static_cast<const void *>(field.data()) : "";
                for (bool always : {false, true}) {
                    auto write = [&](bool bytewise, unsigned char *dest, size_t size) {
                        const unsigned char d = setup.delim, q = setup.quote;
                        if (always)
                            return bytewise ? csv_write2_bytewise(dest, size, src, n, q)
                                            : csv_write2(dest, size, src, n, q);
                        return bytewise ? csv_write_needed_bytewise(dest, size, src, n, d, q)
                                        : csv_write_needed(dest, size, src, n, d, q);
                    };
                    const size_t form = write(true, nullptr, 0);
                    auto trace = [&](size_t room) {
                        return testing::Message()
                               << (always ? "always " : "needed ") << "room " << room << " "
                               << hex(std::string(field.begin(), field.end()));
                    };
                    for (size_t room : {size_t{0}, size_t{1}, form / 2, form - (form > 0), form,
                                        2 * n + 1, 2 * n + 2, 2 * n + 19}) {
                        std::vector<unsigned char> got(room + 16, 0x5C), want(got);
                        ASSERT_EQ(write(false, got.data(), room), form) << trace(room);
                        write(true, want.data(), room);
                        ASSERT_TRUE(got == want)
                            << trace(room) << "\n got " << hex(std::string(got.begin(), got.end()))
                            << "\nwant " << hex(std::string(want.begin(), want.end()));
                    }
                }
            }
        }
    }
}

}  // namespace
