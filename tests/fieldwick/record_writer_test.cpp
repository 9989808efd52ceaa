// fieldwick::writer: the bytes of whole records in both quote styles and every setup it takes,
// the record of one empty field, the setups it refuses, fields larger than its buffer, many
// buffers of fields against the reference writers, streams that fail, and records that read
// back through fieldwick::reader as they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytewise_writers.h"
#include "fieldwick.hpp"
#include "seeded.h"

using namespace std::string_literals;

namespace {

using V = std::vector<std::string>;

// Carries the outcome of one whole run from write_records() to the tests. Bytes and result are
// checked apart, since a writer may fail after some of its output has already gone out.
struct Written {
    std::string bytes;
    int result = 0;  // the first EOF any call returned, else 0
};

// Writes the records with a writer on a memory stream, each through record().
Written write_records(const std::vector<V> &records, fieldwick::quote_style style,
                      unsigned char delim = ',', unsigned char quote = '"',
                      const char *terminator = "\n") {
    // open_memstream fills in text and size only when the stream is flushed or closed, so both are
    // read after fclose() below.
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    Written w;
    if (!out) {
        ADD_FAILURE() << "open_memstream";
        return w;
    }
    {
        // The inner scope ends the writer's life before fclose(), so whatever its destructor does
        // with the stream happens while that is still open.
        fieldwick::writer wr(out, style, delim, quote, terminator);
        // An EOF does not stop the loop: the remaining records are still offered, so a refused
        // setup has to refuse each of them.
        for (const V &rec : records)
            if (wr.record(rec) == EOF) w.result = EOF;
        // Flushing by hand brings a late failure into the result; a destructor has no way to
        // return one.
        if (wr.flush() == EOF) w.result = EOF;
    }
    std::fclose(out);
    // The length is passed because fields may hold NUL bytes, where a C string would end early.
    // The memory belongs to the caller once the stream is closed, hence the free().
    w.bytes.assign(text, size);
    std::free(text);
    return w;
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct WriteCase {
    const char *name;
    std::vector<V> records;
    fieldwick::quote_style style;
    unsigned char delim, quote;
    const char *terminator;
    std::string want;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

const auto kNeeded = fieldwick::quote_style::as_needed;
const auto kAlways = fieldwick::quote_style::always;

// A record of one empty field is written as "" even under as_needed, because a bare line end is
// already the form of a record with no fields: {""} gives two quotes and a line feed, {"", ""}
// gives a comma and a line feed, {} gives the line feed alone. Blanks call for quotes at the edge
// of a field, as in " d", but not inside one, as in "b c", unless the blank is the delimiter.
const WriteCase kWrites[] = {
    {"as_needed",
     {{"a", "b c", " d", "e,f", "g\"h", "", "i\nj"}},
     kNeeded,
     ',',
     '"',
     "\n",
     "a,b c,\" d\",\"e,f\",\"g\"\"h\",,\"i\nj\"\n"},
    {"always", {{"a", "", "b\"c"}}, kAlways, ',', '"', "\n", "\"a\",\"\",\"b\"\"c\"\n"},
    {"lone_empty_field_quoted", {{""}, {"", ""}, {"x"}}, kNeeded, ',', '"', "\n", "\"\"\n,\nx\n"},
    {"no_fields_is_an_empty_line", {{}, {"x"}}, kNeeded, ',', '"', "\n", "\nx\n"},
    {"crlf", {{"a", "b"}, {""}}, kNeeded, ',', '"', "\r\n", "a,b\r\n\"\"\r\n"},
    {"semicolon_and_apostrophe",
     {{"a,b", "c;d", "it's", "\"q\""}},
     kNeeded,
     ';',
     '\'',
     "\n",
     "a,b;'c;d';'it''s';\"q\"\n"},
    {"tab_delimiter",
     {{"a b", "c\td", "\te"}},
     kNeeded,
     '\t',
     '"',
     "\n",
     "a b\t\"c\td\"\t\"\te\"\n"},
    {"space_delimiter", {{"a", "b c", ""}}, kNeeded, ' ', '"', "\n", "a \"b c\" \n"},
    {"long_fields_take_the_c_path",
     {{std::string(40, 'x'), std::string(20, 'y') + ",z"}},
     kNeeded,
     ',',
     '"',
     "\n",
     std::string(40, 'x') + ",\"" + std::string(20, 'y') + ",z\"\n"},
};

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, BytesAreExact) {
    const WriteCase &c = GetParam();
    const Written w = write_records(c.records, c.style, c.delim, c.quote, c.terminator);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.bytes, c.want);
}

INSTANTIATE_TEST_SUITE_P(Records, Writes, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(WriterSetups, RefusedSetupsWriteNothing) {
    struct Setup {
        unsigned char delim, quote;
        const char *terminator;
        bool supported;
    };
    // Refused are a line-ending byte as delimiter, the same byte in both roles, a space, tab or
    // line feed as quote, and terminators other than "\n" and "\r\n". Space and tab remain valid
    // delimiters.
    const Setup setups[] = {
        {',', '"', "\n", true},   {'\t', '\'', "\r\n", true}, {' ', '"', "\n", true},
        {'\n', '"', "\n", false}, {'\r', '"', "\n", false},   {',', ',', "\n", false},
        {',', ' ', "\n", false},  {',', '\t', "\n", false},   {',', '\n', "\n", false},
        {',', '"', "\r", false},  {',', '"', "", false},      {',', '"', "\n\r", false},
    };
    for (const Setup &s : setups) {
        // The bytes are shown as numbers, since a tab or line feed would be unreadable in the
        // trace.
        SCOPED_TRACE(testing::Message() << int(s.delim) << " " << int(s.quote));
        EXPECT_EQ(fieldwick::writer::supports(s.delim, s.quote, s.terminator), s.supported);
        if (s.supported) continue;
        // A refused setup can still be constructed; the refusal shows as EOF from the calls and as
        // an empty stream.
        const Written w = write_records({{"a", "b"}}, kNeeded, s.delim, s.quote, s.terminator);
        EXPECT_EQ(w.result, EOF);
        EXPECT_EQ(w.bytes, "");
    }
    fieldwick::writer null_stream(nullptr);
    EXPECT_FALSE(null_stream.usable());
    EXPECT_EQ(null_stream.field("a"), EOF);
    EXPECT_EQ(null_stream.end_record(), EOF);
}

// Fields past the buffer's size go to the stream after what the buffer holds, in order.
TEST(WriterBuffer, LargeFieldsKeepTheirPlace) {
    // The field is 100001 bytes long and its quoted form 100004: one more for the doubled quote
    // and two for the enclosing pair.
    const std::string big = std::string(50000, 'a') + "\"" + std::string(50000, 'b');
    const std::string big_quoted =
        "\"" + std::string(50000, 'a') + "\"\"" + std::string(50000, 'b') + "\"";
    // "x" is still waiting in the buffer when the large field arrives, so it has to go out first.
    // The second record starts with the large field, right after a line end.
    const Written w = write_records({{"x", big, "y"}, {big}}, kNeeded);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.bytes, "x," + big_quoted + ",y\n" + big_quoted + "\n");
    const Written a = write_records({{"x", big}}, kAlways);
    EXPECT_EQ(a.bytes, "\"x\"," + big_quoted + "\n");
}

// Records of fields of every length the writer treats apart (short, up to a few 64-byte steps,
// around half the buffer where fields stop going straight into it, past the buffer), with the
// bytes that matter here and there, over many buffers' worth: the bytes are exactly those of
// the byte-at-a-time reference writers called field by field, wherever the buffer's edges fall.
TEST(WriterBuffer, ManyBuffersMatchTheBytewiseWritersFieldByField) {
    // Holds each delimiter and quote of the setups below, so in each setup some bytes are special
    // and others merely look so. As a char array it has no hidden terminator, and sizeof counts
    // just the listed bytes.
    const char rare[] = {',', ';', '"', '\'', '\r', '\n', ' ', '\t', '\xff', '\0'};
    // The longest form of a field of n bytes is 2n + 2, so 32766, 32767 and 32768 bytes give at
    // most 65534, 65536 and 65538.
    const size_t long_sizes[] = {32765, 32766, 32767, 32768, 70000};
    const struct {
        unsigned char delim, quote;
        const char *terminator;
    } setups[] = {{',', '"', "\n"}, {';', '\'', "\r\n"}, {'\t', 0xff, "\n"}};
    Seeded r(5);
    for (const auto &s : setups) {
        std::vector<V> records(3000);
        for (V &rec : records) {
            rec.resize(r.below(8) + 1);
            for (std::string &f : rec) {
                const size_t n = r.below(60) == 0 ? long_sizes[r.below(5)] : r.below(200);
                // Two fields in three get no special byte; the others get 1 to 30 in 1000, so a
                // field of 100 bytes at the top rate has about three.
                const unsigned special = r.below(3) ? 0 : r.below(30) + 1;  // in 1000
                for (size_t i = 0; i < n; ++i)
                    f += r.below(1000) < special ? rare[r.below(sizeof rare)]
                                                 : static_cast<char>('a' + r.below(26));
            }
        }
        for (auto style : {kNeeded, kAlways}) {
            std::string want;
            for (const V &rec : records) {
                for (size_t i = 0; i < rec.size(); ++i) {
                    if (i) want += static_cast<char>(s.delim);
                    const std::string &f = rec[i];
                    // Room for the worst case, each byte doubled plus the enclosing quotes. It is
                    // at least 2 bytes, so &form[0] is valid for an empty field too.
                    std::string form(2 * f.size() + 2, '\0');
                    unsigned char *dest = reinterpret_cast<unsigned char *>(&form[0]);
                    // The reference writer fills form through dest before resize() runs, and
                    // resize() only shrinks it to the returned length. A lone empty field goes to
                    // the always-quoting writer, since the other would write nothing for it.
                    form.resize(
                        style == kAlways || (rec.size() == 1 && f.empty())
                            ? csv_write2_bytewise(dest, form.size(), f.data(), f.size(), s.quote)
                            : csv_write_needed_bytewise(dest, form.size(), f.data(), f.size(),
                                                        s.delim, s.quote));
                    want += form;
                }
                want += s.terminator;
            }
            const Written w = write_records(records, style, s.delim, s.quote, s.terminator);
            EXPECT_EQ(w.result, 0);
            // This must stop the test on a difference: std::mismatch below is given no end for
            // want and would read past it if want were shorter.
            ASSERT_EQ(w.bytes.size(), want.size()) << "delim " << int(s.delim);
            const size_t at = static_cast<size_t>(
                std::mismatch(w.bytes.begin(), w.bytes.end(), want.begin()).first -
                w.bytes.begin());
            // Comparing positions reports one offset instead of printing two very long strings.
            EXPECT_EQ(at, want.size()) << "first difference at byte " << at;
        }
    }
}

// A stream that takes `room` bytes and then refuses every write.
struct Sink {
    std::string got;
    size_t room;
};

// Accepts part of an offer when room runs short: with room 10 and nothing stored, 16 bytes offered
// leave 10 stored and 10 returned. The check for a full sink also keeps the subtraction from
// wrapping below zero.
ssize_t sink_write(void *cookie, const char *buf, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    if (s->got.size() >= s->room) return -1;
    const size_t take = std::min(size, s->room - s->got.size());
    s->got.append(buf, take);
    return static_cast<ssize_t>(take);
}

TEST(WriterFailures, AFailedWriteIsReportedAndKept) {
    for (int buffered = 0; buffered < 2; ++buffered) {
        Sink sink{std::string(), 10};
        std::FILE *out = fopencookie(&sink, "w", {nullptr, sink_write, nullptr, nullptr});
        ASSERT_NE(out, nullptr);
        // setvbuf() has to come before any other operation on the stream. The two rounds cover a
        // failure met directly and one met behind stdio's own buffer.
        if (!buffered) std::setvbuf(out, nullptr, _IONBF, 0);
        fieldwick::writer w(out);
        int result = 0;
        // Far more than the writer's buffer: the hand-over fails on the way.
        for (int i = 0; i < 20000 && result == 0; ++i) result = w.record({"abcdef", "ghi"});
        EXPECT_EQ(result, EOF);
        // The failure is permanent: later calls return EOF, even a flush with nothing new to
        // write.
        EXPECT_FALSE(w.usable());
        EXPECT_EQ(w.field("x"), EOF);
        EXPECT_EQ(w.end_record(), EOF);
        EXPECT_EQ(w.flush(), EOF);
        // Each record is 11 bytes, so the 10 that fit are the first record without its line feed.
        EXPECT_EQ(sink.got, std::string("abcdef,ghi\nabcdef,ghi").substr(0, 10));
        std::fclose(out);
    }
    // A failure found only at flush.
    Sink sink{std::string(), 3};
    std::FILE *out = fopencookie(&sink, "w", {nullptr, sink_write, nullptr, nullptr});
    ASSERT_NE(out, nullptr);
    fieldwick::writer w(out);
    // These 8 bytes fit in the writer's buffer, so record() succeeds although the sink takes only
    // 3. As the stream is buffered too, flush() has to push the bytes through stdio to meet the
    // failure.
    EXPECT_EQ(w.record({"abc", "def"}), 0);
    EXPECT_EQ(w.flush(), EOF);
    std::fclose(out);
}

TEST(WriterRecords, RangesOfAnyStringType) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        fieldwick::writer w(out);
        const char *const words[] = {"one", "two words", "3,4"};
        EXPECT_EQ(w.record(words), 0);
        EXPECT_EQ(w.record(std::vector<std::string>{"a", ""}), 0);
        fieldwick::options trimmed;
        // With trim on, the blanks around the quoted "y z" are not part of the field, so it is
        // written back without quotes.
        trimmed.trim = true;
        fieldwick::reader in(std::string_view("x, \"y z\" ,\"\"\n"), trimmed);
        for (const fieldwick::record &rec : in) EXPECT_EQ(w.record(rec), 0);
        EXPECT_EQ(w.field("f"), 0);
        // A default string_view has a null data pointer, yet it counts as an empty field: the
        // record ends as "f," and not as "f".
        EXPECT_EQ(w.field(std::string_view()), 0);
        EXPECT_EQ(w.end_record(), 0);
        EXPECT_EQ(w.flush(), 0);
        // text and size may be read while the stream is open only because the flush has just
        // updated them; another write would make them stale.
        EXPECT_EQ(std::string(text, size), "one,two words,\"3,4\"\na,\nx,y z,\nf,\n");
    }
    std::fclose(out);
    std::free(text);
}

// Records made of the bytes that matter, written in both styles under setups the writer takes,
// read back as the same fields, strictly too, with each record where it was written.

TEST(WriterRoundTrip, ReadsBackAsWritten) {
    const char bytes[] = {'a', 'b', ',', ';', '"', '\'', ' ', '\t', '\r', '\n', '\0', '\xff'};
    struct Setup {
        unsigned char delim, quote;
        const char *terminator;
    };
    // Besides common pairs, this swaps the usual roles of comma and double quote, and uses NUL and
    // 0xff, which catches code that treats those bytes as an end or as EOF.
    const Setup setups[] = {{',', '"', "\n"},  {';', '\'', "\r\n"}, {'\t', '"', "\n"},
                            {' ', '\'', "\n"}, {'"', ',', "\n"},    {'\0', 0xff, "\r\n"}};
    Seeded r(11);
    for (const Setup &s : setups) {
        for (auto style : {kNeeded, kAlways}) {
            std::vector<V> records;
            for (unsigned n = r.below(40) + 1; n > 0; --n) {
                // Each record has 1 to 5 fields, never none, and each field 0 to 5 bytes, so empty
                // and lone empty fields come up as well.
                V rec(r.below(5) + 1);
                for (std::string &f : rec)
                    for (unsigned k = r.below(6); k > 0; --k) f += bytes[r.below(sizeof bytes)];
                records.push_back(rec);
            }
            const Written w = write_records(records, style, s.delim, s.quote, s.terminator);
            ASSERT_EQ(w.result, 0);
            // Where each record starts: nothing comes between records.
            std::vector<std::uint64_t> starts;
            std::uint64_t at = 0;
            for (const V &rec : records) {
                starts.push_back(at);
                // Each record is written again alone to learn its length, and the running sum
                // gives the offsets: lengths 4 and 3 put the first three records at 0, 4 and 7.
                at += write_records({rec}, style, s.delim, s.quote, s.terminator).bytes.size();
            }
            for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END}) {
                SCOPED_TRACE(testing::Message() << "delim " << int(s.delim) << " quote "
                                                << int(s.quote) << " options " << int(options));
                fieldwick::reader in(std::string_view(w.bytes), options);
                in.set_delim(s.delim);
                in.set_quote(s.quote);
                // Blocks of 7 bytes are shorter than many of the records, so fields, doubled
                // quotes and two-byte line ends can fall across a block's edge.
                in.set_block_size(7);
                std::vector<V> got;
                for (const fieldwick::record &rec : in) {
                    // Keeps the index in range if the reader yields too many records; the surplus
                    // then fails the comparison of got with records.
                    if (got.size() < starts.size()) {
                        EXPECT_EQ(rec.byte_offset(), starts[got.size()]);
                    }
                    // The fields are copied into strings of their own, so got does not depend on
                    // rec after this step.
                    got.emplace_back(rec.begin(), rec.end());
                }
                // Running out of records does not by itself tell a clean end from an error, so the
                // status is checked as well.
                EXPECT_EQ(in.status(), CSV_STATUS_OK);
                EXPECT_EQ(got, records);
            }
        }
    }
}

}  // namespace
