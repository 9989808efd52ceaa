// fieldwick::reader: the records of a table of inputs with their fields, terminators, offsets,
// numbers and lines, read from memory, a stream and a descriptor, in blocks of every small size
// and through the plain path; generated inputs read the same as the C callbacks deliver them;
// headers; failures with their offsets in the whole input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fieldwick.hpp"
#include "parse_trace.h"
#include "seeded.h"

namespace {

// One record copied out of the reader into storage of its own, so it can still be compared after
// later reads. The offset counts bytes from 0 and the line counts from 1; a terminator of -1 marks
// a last record that the input ended without closing.
struct Rec {
    std::vector<std::string> fields;
    int terminator;
    std::uint64_t offset, line;
    bool operator==(const Rec &o) const {
        return fields == o.fields && terminator == o.terminator && offset == o.offset &&
               line == o.line;
    }
};

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison shows the
// record's values instead of its raw bytes.
void PrintTo(const Rec &r, std::ostream *os) {
    *os << "{";
    for (const std::string &f : r.fields) *os << describe(F(f));
    *os << " term " << r.terminator << " offset " << r.offset << " line " << r.line << "}";
}

// Everything one full read yields. The tests compare it as a whole, so a run with the right
// records but a wrong status or error offset still fails. A read that ends well keeps the error
// offset at 0.
struct Outcome {
    std::vector<Rec> records;
    int status = CSV_STATUS_OK;
    std::uint64_t error_offset = 0;
    bool operator==(const Outcome &o) const {
        return records == o.records && status == o.status && error_offset == o.error_offset;
    }
};

void PrintTo(const Outcome &o, std::ostream *os) {
    for (const Rec &r : o.records) PrintTo(r, os), *os << "\n";
    *os << "status " << o.status << " at " << o.error_offset;
}

struct Settings {
    unsigned char options = 0;
    unsigned char delim = ',';
    unsigned char quote = '"';
};

// Reads every record, checking on the way that numbers count up from 0, and that one more read
// after the last stays false.
Outcome read_all(fieldwick::reader &r, const Settings &s, std::size_t block, bool plain) {
    // The settings go in before the first read, because a block size set later is ignored.
    r.set_delim(s.delim);
    r.set_quote(s.quote);
    // A block of 0 means the reader keeps its own default size.
    if (block) r.set_block_size(block);
    if (plain) fieldwick::detail::reader_access::use_plain_path(r);
    Outcome o;
    fieldwick::record rec;
    while (r.read(rec)) {
        // The count of records stored so far is the number the next one must carry, so this check
        // has to come before the push_back.
        EXPECT_EQ(rec.number(), o.records.size());
        // The fields are copied into strings because the next read fills the same record again.
        o.records.push_back(Rec{std::vector<std::string>(rec.begin(), rec.end()), rec.terminator(),
                                rec.byte_offset(), rec.line()});
    }
    EXPECT_FALSE(r.read(rec));
    // Status and offset are taken only after the loop, when the reader has either reached the end
    // or failed.
    o.status = r.status();
    o.error_offset = r.error_offset();
    return o;
}

Outcome read_memory(const std::string &input, const Settings &s, std::size_t block, bool plain) {
    fieldwick::reader r(std::string_view(input), s.options);
    return read_all(r, s, block, plain);
}

struct ReadCase {
    const char *name;
    std::string input;
    Settings setup;
    std::vector<Rec> want;
    int status;
    std::uint64_t error_offset;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

using V = std::vector<std::string>;
// Both strict options are needed to reject a quote left open at the end of the input. With
// CSV_OPT_STRICT alone the open field is taken as a record, as the case
// strict_alone_takes_the_open_field shows.
const unsigned char kStrict = CSV_OPT_STRICT | CSV_OPT_STRICT_END;

// Offsets are those of each record's first byte. In "a,b\r\nc\r\n" the first record ends at the
// carriage return, byte 3; the line feed at byte 4 belongs to no record, so the second starts at
// 5. A strict failure is placed at the offending byte: "h1,h2\n" takes 6 bytes, "1,2\n" 4 and the
// quoted "bad" 5, so the x after it is byte 15. Leading spaces that are trimmed from a field still
// count as part of the record, so its offset does not move past them.
const ReadCase kReads[] = {
    {"plain_lines", "a,b\nc,d\n", {}, {{V{"a", "b"}, '\n', 0, 1}, {V{"c", "d"}, '\n', 4, 2}}, 0, 0},
    {"last_record_unterminated",
     "a\nb,c",
     {},
     {{V{"a"}, '\n', 0, 1}, {V{"b", "c"}, -1, 2, 2}},
     0,
     0},
    {"crlf_offsets_skip_the_lf",
     "a,b\r\nc\r\n",
     {},
     {{V{"a", "b"}, '\r', 0, 1}, {V{"c"}, '\r', 5, 2}},
     0,
     0},
    {"empty_and_blank_lines_skipped",
     "\n\na\n  \t\n\nb\n",
     {},
     {{V{"a"}, '\n', 2, 3}, {V{"b"}, '\n', 9, 6}},
     0,
     0},
    {"empty_lines_kept_on_request",
     "a\r\n\nb",
     {CSV_OPT_ALL_NEWLINES},
     {{V{"a"}, '\r', 0, 1}, {V{}, '\n', 2, 1}, {V{}, '\n', 3, 2}, {V{"b"}, -1, 4, 3}},
     0,
     0},
    {"line_breaks_in_quotes_count_for_line",
     "\"x\ny\r\nz\",1\nnext\n",
     {},
     {{V{"x\ny\r\nz", "1"}, '\n', 0, 1}, {V{"next"}, '\n', 11, 4}},
     0,
     0},
    {"trimmed_and_quoted",
     "  a  , \"b \" ,\n\"\"\n",
     {},
     {{V{"a", "b ", ""}, '\n', 0, 1}, {V{""}, '\n', 14, 2}},
     0,
     0},
    {"strict_failure_offset_in_whole_input",
     "h1,h2\n1,2\n\"bad\"x,3\n",
     {kStrict},
     {{V{"h1", "h2"}, '\n', 0, 1}, {V{"1", "2"}, '\n', 6, 2}},
     CSV_STATUS_PARSE,
     15},
    {"strict_end_offset_is_the_size",
     "a\n\"never closed",
     {kStrict},
     {{V{"a"}, '\n', 0, 1}},
     CSV_STATUS_PARSE,
     15},
    {"strict_alone_takes_the_open_field",
     "a\n\"open",
     {CSV_OPT_STRICT},
     {{V{"a"}, '\n', 0, 1}, {V{"open"}, -1, 2, 2}},
     0,
     0},
    {"malformed_quoting_is_data",
     "ab\"c,d\n\"x\"y,z\n",
     {},
     {{V{"ab\"c", "d"}, '\n', 0, 1}, {V{"x\"y,z\n"}, -1, 7, 2}},
     0,
     0},
    {"tab_delimiter_and_apostrophe",
     "'a\tb'\t c\n",
     {0, '\t', '\''},
     {{V{"a\tb", "c"}, '\n', 0, 1}},
     0,
     0},
    {"line_feed_delimiter",
     "a\nb\r\nc\n\nd\r",
     {0, '\n', '"'},
     {{V{"a", "b"}, '\r', 0, 1}, {V{"c", ""}, '\n', 5, 3}, {V{"d"}, '\r', 8, 5}},
     0,
     0},
    {"quote_is_line_feed", "a\nb,c\n\n", {0, ',', '\n'}, {{V{"a\nb", "c\n\n"}, -1, 0, 1}}, 0, 0},
    {"nul_and_high_bytes",
     std::string("\0,\xff\n", 4),
     {},
     {{V{std::string(1, '\0'), "\xff"}, '\n', 0, 1}},
     0,
     0},
};

// The fixture holds nothing of its own; it lets both tests below run over the same table.
class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, EveryBlockSizeAndBothPathsAgree) {
    const ReadCase &c = GetParam();
    const Outcome want{c.want, c.status, c.error_offset};
    for (bool plain : {false, true}) {
        // Size 1 puts a block boundary between every two bytes, so each carriage return and line
        // feed pair, quoted field and run of spaces gets split. Sizes 2, 3 and 5 move the cuts
        // about, and 0 leaves the default size.
        for (std::size_t block : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3),
                                  std::size_t(5), std::size_t(16)}) {
            // Twelve runs share one expectation, so the trace says which block size and path
            // failed.
            SCOPED_TRACE(testing::Message() << "block " << block << (plain ? " plain" : ""));
            EXPECT_EQ(read_memory(c.input, c.setup, block, plain), want);
        }
    }
}

// A stream and a descriptor give what memory gives.
TEST_P(Reads, StreamAndDescriptor) {
    const ReadCase &c = GetParam();
    const Outcome want{c.want, c.status, c.error_offset};
    // The temporary file disappears when it is closed. Both block sizes use the same one, so a
    // reader must leave the stream and the descriptor open when it is done.
    std::FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ(std::fwrite(c.input.data(), 1, c.input.size(), tmp), c.input.size());
    for (std::size_t block : {std::size_t(0), std::size_t(3)}) {
        // On the first pass this also flushes the bytes just written, which a read after a write
        // on the same stream needs. On the second pass it undoes the reading done before.
        std::rewind(tmp);
        {
            fieldwick::reader r(tmp, c.setup.options);
            EXPECT_EQ(read_all(r, c.setup, block, false), want);
        }
        // The stream and its descriptor share one file position, and the reader above has moved it
        // to the end. Without this seek the descriptor reader would start there and find no
        // records.
        ASSERT_EQ(lseek(fileno(tmp), 0, SEEK_SET), 0);
        fieldwick::reader r(fileno(tmp), c.setup.options);
        EXPECT_EQ(read_all(r, c.setup, block, false), want);
    }
    std::fclose(tmp);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Reads, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so a new case in the table must
                             // keep to that.
                             return std::string(info.param.name);
                         });

// Generated inputs made of the bytes that matter, under settings where the delimiter, quote,
// space and terminator classes overlap: the records are what csv_parse's callbacks deliver (the
// empty lines left out unless asked for), the two paths agree at every block size, and each
// offset and line is where the input says.

std::vector<Rec> from_callbacks(const std::string &input, const Settings &s, int &status) {
    // Builds the expected records from the C parser alone. The callbacks carry no positions, so
    // offset and line stay 0 here and the caller must compare only fields and terminators.
    csv_parser p;
    csv_init(&p, s.options);
    csv_set_delim(&p, s.delim);
    csv_set_quote(&p, s.quote);
    Recorder rec;
    // Fewer bytes consumed than given means the parse stopped at an error, and then csv_fini must
    // not run: it would close a record the reader never delivers.
    const bool all = feed_pieces(&p, input, whole_plan(input.size()), rec) == input.size();
    status = csv_error(&p);
    // csv_fini can itself fail, for instance on a quote left open under CSV_OPT_STRICT_END, so the
    // status is read again.
    if (all && csv_fini(&p, record_field, record_end, &rec) != 0) status = csv_error(&p);
    csv_free(&p);
    std::vector<Rec> out;
    // Gathers the fields until a row event closes the record. Fields with no row event after them,
    // as after a strict failure, are dropped, and the reader does not deliver them either.
    Rec open{{}, 0, 0, 0};
    for (const Event &e : rec.events) {
        if (e.is_field) {
            open.fields.push_back(e.bytes);
        } else {
            open.terminator = e.value;
            out.push_back(open);
            // push_back stored a copy, so only the fields need clearing; the terminator is
            // overwritten at the next row event.
            open.fields.clear();
        }
    }
    return out;
}

TEST(ReaderGenerated, RecordsAreTheCallbacksAndPlacesAreRight) {
    // Several rows make two classes of byte collide: a delimiter that is also a space or a line
    // end, a quote that is a line feed or a space, and one byte serving as both delimiter and
    // quote.
    const Settings settings[] = {
        {0, ',', '"'},  {kStrict, ',', '"'}, {CSV_OPT_ALL_NEWLINES, ',', '"'},
        {0, '\t', '"'}, {0, ' ', '\''},      {0, '\n', '"'},
        {0, '\r', '"'}, {0, ',', '\n'},      {CSV_OPT_STRICT, '"', '"'},
        {0, ',', ' '},
    };
    // The line feed is listed twice to make it twice as likely as any other byte, which gives more
    // and shorter records.
    const char alphabet[] = {'a', 'b', ',', '"', '\'', ' ', '\t', '\r', '\n', '\n'};
    Seeded r(7);
    for (const Settings &s : settings) {
        for (int round = 0; round < 60; ++round) {
            std::string input;
            // An input is at most 89 bytes long. The value from below must stay under its
            // argument, since the second call indexes the ten-byte alphabet.
            for (unsigned n = r.below(90); n > 0; --n) input += alphabet[r.below(sizeof alphabet)];
            // The trace spells out the settings and the input, so a failing case can be copied
            // into the table above.
            SCOPED_TRACE(testing::Message()
                         << "delim " << int(s.delim) << " quote " << int(s.quote) << " options "
                         << int(s.options) << " input " << describe(F(input)));
            int status;
            std::vector<Rec> want = from_callbacks(input, s, status);
            // The plain path with blocks of 7 serves as the reference: it is checked against the
            // callbacks and the input first, and the other runs are then compared with it.
            const Outcome plain = read_memory(input, s, 7, true);
            ASSERT_EQ(plain.status, status);
            // This has to stop the test, because the loop below indexes both vectors by the same
            // i.
            ASSERT_EQ(plain.records.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                const Rec &got = plain.records[i];
                EXPECT_EQ(got.fields, want[i].fields);
                EXPECT_EQ(got.terminator, want[i].terminator);
                // Also fatal, since the next checks use the offset as an index and as the end of a
                // range.
                ASSERT_LE(got.offset, input.size());
                // A record can start only at the beginning of the input or right after a carriage
                // return or line feed, whatever the delimiter and quote are.
                if (got.offset > 0) {
                    const char before = input[got.offset - 1];
                    EXPECT_TRUE(before == '\r' || before == '\n');
                }
                if (i > 0) {
                    EXPECT_GT(got.offset, plain.records[i - 1].offset);
                }
                EXPECT_EQ(got.line,
                          1 + std::count(input.begin(), input.begin() + got.offset, '\n'));
            }
            // The whole outcome is compared here, so offsets, lines and the error offset must
            // match the plain path too. Inputs longer than 64 bytes need several blocks even at
            // the largest size.
            for (std::size_t block : {1, 2, 5, 64})
                ASSERT_EQ(read_memory(input, s, block, false), plain) << "block " << block;
        }
    }
}

TEST(ReaderHeader, NamesStayAcrossBlocksAndLookUpTheFirst) {
    const std::string input = "id,name,id\n1,Ann,x\n2,Bob,y\n3,\"Cy, Jr\",z\n";
    fieldwick::reader r{std::string_view(input)};
    // The header line is 11 bytes long, so with blocks of 4 its names are spread over several
    // blocks.
    r.set_block_size(4);
    EXPECT_EQ(r.index_of("id"), -1);  // no header yet
    ASSERT_TRUE(r.read_header());
    EXPECT_EQ(r.index_of("id"), 0);
    EXPECT_EQ(r.index_of("name"), 1);
    // A name must match in full: neither a prefix nor the empty string finds a column, and the
    // answer is then -1.
    EXPECT_EQ(r.index_of("nam"), -1);
    EXPECT_EQ(r.index_of(""), -1);
    std::vector<std::string> names;
    // Iteration carries on after the header, so the first record seen is Ann's. The field is
    // copied because the record is reused on each step.
    for (const fieldwick::record &rec : r) names.emplace_back(rec[r.index_of("name")]);
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy, Jr"}));
    EXPECT_EQ(V(r.header().begin(), r.header().end()), (V{"id", "name", "id"}));
    // The header takes number 0, which makes the first record after it number 1.
    EXPECT_EQ(r.header().number(), 0u);

    // An input of blank lines has no record to take as a header. read_header then returns false
    // with the status still OK, so false alone does not mean failure.
    fieldwick::reader none{std::string_view("\n\n")};
    EXPECT_FALSE(none.read_header());
    EXPECT_EQ(none.header().size(), 0u);
    EXPECT_EQ(none.status(), CSV_STATUS_OK);
}

// A field far larger than a block, and many records per block, come through whole.
TEST(ReaderBlocks, LongFieldsAndManyRecords) {
    std::string big(300000, 'x');
    // The line feed sits inside the quotes, so it stays part of the field and yet moves the line
    // count.
    big[1000] = '\n';
    std::string input = "\"" + big + "\",end\n";
    for (int i = 0; i < 20000; ++i) input += std::to_string(i) + ",v\n";
    fieldwick::reader r{std::string_view(input)};
    fieldwick::record rec;
    ASSERT_TRUE(r.read(rec));
    EXPECT_EQ(rec[0], big);
    EXPECT_EQ(rec[1], "end");
    std::uint64_t count = 0, line = 0;
    while (r.read(rec)) {
        EXPECT_EQ(rec[0], std::to_string(count));
        line = rec.line();
        ++count;
    }
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(line, 20002u);  // the line feed inside the quoted field counts
    EXPECT_EQ(r.status(), CSV_STATUS_OK);
}

// A block size set after reading has begun is ignored: the stream's block buffer keeps the size
// it was made with.
TEST(ReaderBlocks, BlockSizeIsFixedOnceReadingBegins) {
    std::FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "row" + std::to_string(i) + ",x\n";
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), tmp), input.size());
    std::rewind(tmp);
    fieldwick::reader r(tmp);
    // Sixteen bytes hold only two or three rows, so nearly all of the 2000 rows are still unread
    // when the size is changed below.
    r.set_block_size(16);
    fieldwick::record rec;
    ASSERT_TRUE(r.read(rec));
    // This size is larger than the whole file. If it took effect now, it would no longer match the
    // buffer made for 16 bytes.
    r.set_block_size(1 << 20);
    // Starts at 1 because row0 was taken by the read above.
    int rows = 1;
    while (r.read(rec)) EXPECT_EQ(rec[0], "row" + std::to_string(rows++));
    EXPECT_EQ(rows, 2000);
    std::fclose(tmp);
}

// A stream that gives `room` bytes and then fails with EIO.
struct FailingSource {
    std::string bytes;
    std::size_t at = 0;
};

// Follows the contract of a fopencookie read function: a positive result is the number of bytes
// given, 0 would mean end of file and -1 is an error.
ssize_t failing_read(void *cookie, char *buf, size_t size) {
    FailingSource *s = static_cast<FailingSource *>(cookie);
    // Once the bytes run out the source reports an error. Returning 0 here would look like a
    // normal end, and the test would see no failure.
    if (s->at == s->bytes.size()) {
        errno = EIO;
        return -1;
    }
    // Capping at what remains keeps the position from passing the end, which the equality test
    // above relies on.
    const size_t n = std::min(size, s->bytes.size() - s->at);
    std::memcpy(buf, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
}

TEST(ReaderFailures, ReadErrorKeepsTheRecordsBeforeIt) {
    FailingSource src{"a,b\nc,"};
    // The null entries are the write, seek and close functions; the stream is only read.
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *fp = fopencookie(&src, "r", io);
    ASSERT_NE(fp, nullptr);
    fieldwick::reader r(fp);
    const Outcome o = read_all(r, Settings(), 4, false);
    EXPECT_EQ(o.records, (std::vector<Rec>{{V{"a", "b"}, '\n', 0, 1}}));
    EXPECT_EQ(o.status, fieldwick::status_read_failed);
    // All 6 bytes of "a,b\nc," arrived before the error, so that is its offset. The unfinished
    // record "c," is not delivered, though the complete one before it is.
    EXPECT_EQ(o.error_offset, 6u);
    EXPECT_STREQ(r.message(), std::strerror(EIO));
    std::fclose(fp);
}

TEST(ReaderFailures, NoSource) {
    // The cast picks the constructor that takes a stream. A null stream must give the same status
    // and EBADF text as a closed descriptor.
    fieldwick::reader null_stream(static_cast<std::FILE *>(nullptr));
    fieldwick::record rec;
    EXPECT_FALSE(null_stream.read(rec));
    EXPECT_EQ(null_stream.status(), fieldwick::status_read_failed);
    EXPECT_STREQ(null_stream.message(), std::strerror(EBADF));

    // A pipe provides a descriptor number that was valid a moment ago. Nothing opens another file
    // between the close and the read, so the number still refers to nothing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    fieldwick::reader closed(fds[0]);
    EXPECT_FALSE(closed.read(rec));
    EXPECT_EQ(closed.status(), fieldwick::status_read_failed);
    EXPECT_STREQ(closed.message(), std::strerror(EBADF));
    close(fds[1]);
}

TEST(ReaderFailures, MessagesAreTheLibrarys) {
    fieldwick::reader r(std::string_view("\"a\"b"), CSV_OPT_STRICT);
    fieldwick::record rec;
    EXPECT_FALSE(r.read(rec));
    EXPECT_EQ(r.status(), CSV_STATUS_PARSE);
    EXPECT_STREQ(r.message(), "error parsing data while strict checking enabled");
    // The bytes are quote, a, quote, b, and the b at offset 3 is what may not follow a closing
    // quote.
    EXPECT_EQ(r.error_offset(), 3u);

    fieldwick::reader fine(std::string_view("a"));
    for (const fieldwick::record &rec : fine) EXPECT_EQ(rec[0], "a");
    // Reaching the end normally leaves the success text in place.
    EXPECT_STREQ(fine.message(), "success");
}

}  // namespace
