// fieldwick::reader with fieldwick::options: the safe defaults (strict, spaces kept, a
// byte-order mark skipped), same_width, each error kind with its place, the range-for that
// throws, and files opened by path, whole or by byte range; all in blocks of several sizes and
// through the plain path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fieldwick.hpp"

namespace {

using V = std::vector<std::string>;

struct Read {
    std::vector<V> records;
    std::vector<std::uint64_t> offsets, lines;
    fieldwick::error error;
};

Read read_all(fieldwick::reader &r, std::size_t block, bool plain) {
    if (block) r.set_block_size(block);
    if (plain) fieldwick::detail::reader_access::use_plain_path(r);
    Read out;
    fieldwick::record rec;
    while (r.read(rec)) {
        out.records.emplace_back(rec.begin(), rec.end());
        out.offsets.push_back(rec.byte_offset());
        out.lines.push_back(rec.line());
    }
    EXPECT_FALSE(r.read(rec));
    out.error = r.error();
    return out;
}

// Each path and block size a case is read through.
template <class Check>
void each_way(const std::string &input, const fieldwick::options &o, Check check) {
    for (bool plain : {false, true})
        for (std::size_t block : {1, 2, 5, 0}) {
            SCOPED_TRACE("block " + std::to_string(block) + (plain ? " plain" : ""));
            fieldwick::reader r(std::string_view(input), o);
            check(read_all(r, block, plain));
        }
}

// The default options with one member changed.
template <class Change>
fieldwick::options with(Change change) {
    fieldwick::options o;
    change(o);
    return o;
}
const fieldwick::options kLenient = with([](fieldwick::options &o) { o.strict = false; });
const fieldwick::options kTrimmed = with([](fieldwick::options &o) { o.trim = true; });
const fieldwick::options kBomKept = with([](fieldwick::options &o) { o.keep_bom = true; });
const fieldwick::options kSameWidth = with([](fieldwick::options &o) { o.same_width = true; });

struct GoodCase {
    const char *name;
    std::string input;
    fieldwick::options setup;
    std::vector<V> want;
    std::vector<std::uint64_t> offsets;
};

const GoodCase kGood[] = {
    {"spaces_and_tabs_are_data", "a\t, b \n \t\n", {}, {V{"a\t", " b "}, V{" \t"}}, {0, 7}},
    {"tab_separated_keeps_spaces", "x y\t z\n", {'\t'}, {V{"x y", " z"}}, {0}},
    {"trim_on_request", " a ,\" b \" \n", kTrimmed, {V{"a", " b "}}, {0}},
    {"bom_skipped_offsets_stay_the_files",
     "\xEF\xBB\xBF"
     "city\nOslo\n",
     {},
     {V{"city"}, V{"Oslo"}},
     {3, 8}},
    {"bom_kept_on_request",
     "\xEF\xBB\xBF"
     "city\n",
     kBomKept,
     {V{"\xEF\xBB\xBF"
        "city"}},
     {0}},
    {"bom_only_at_the_start",
     "a\n\xEF\xBB\xBF"
     "b\n",
     {},
     {V{"a"}, V{"\xEF\xBB\xBF"
                "b"}},
     {0, 2}},
    {"part_of_a_bom_is_data",
     "\xEF\xBB"
     "x\n",
     {},
     {V{"\xEF\xBB"
        "x"}},
     {0}},
    {"part_of_a_bom_at_the_end_is_data", "\xEF", {}, {V{"\xEF"}}, {0}},
    {"bom_alone", "\xEF\xBB\xBF", {}, {}, {}},
    {"lenient_reads_a_stray_quote_as_data", "a\"b,c\n", kLenient, {V{"a\"b", "c"}}, {0}},
    {"lenient_reads_an_open_quote_to_the_end", "\"a\nb", kLenient, {V{"a\nb"}}, {0}},
    // Spaces beside quote bytes inside quoted fields, and beside delimiters outside them.
    {"spaces_by_quotes_inside_and_out",
     "\" a \"\" b \", c \n\" \"\" \",\"\"\n",
     {},
     {V{" a \" b ", " c "}, V{" \" ", ""}},
     {0, 15}},
    {"lenient_stray_quote_then_spaces", "a\" ,b \n", kLenient, {V{"a\" ", "b "}}, {0}},
    {"same_width_holds", "a,b\n1,2\n", kSameWidth, {V{"a", "b"}, V{"1", "2"}}, {0, 4}},
};

class ReaderGood : public testing::TestWithParam<GoodCase> {};

TEST_P(ReaderGood, RecordsAndOffsets) {
    const GoodCase &c = GetParam();
    each_way(c.input, c.setup, [&](const Read &got) {
        EXPECT_FALSE(got.error) << got.error.message();
        EXPECT_EQ(got.records, c.want);
        EXPECT_EQ(got.offsets, c.offsets);
    });
}

INSTANTIATE_TEST_SUITE_P(Options, ReaderGood, testing::ValuesIn(kGood),
                         [](const testing::TestParamInfo<GoodCase> &i) { return i.param.name; });

struct ErrorCase {
    const char *name;
    std::string input;
    fieldwick::options setup;
    std::size_t records_before;  // records read before the failure
    fieldwick::error_kind kind;
    std::uint64_t byte, line, record, field;
};

using K = fieldwick::error_kind;
const ErrorCase kErrors[] = {
    {"stray_quote_by_default", "a,b\nc,d\"e\nf,g\n", {}, 1, K::quote_in_field, 7, 2, 1, 1},
    {"byte_after_closing_quote", "h\n\n\"x\"y\n", {}, 1, K::byte_after_quote, 6, 3, 1, 0},
    // A space after a closing quote is data when spaces are kept, so it is a stray byte.
    {"space_after_closing_quote", "\"x\" ,y\n", {}, 0, K::byte_after_quote, 3, 1, 0, 0},
    {"unterminated_quote", "a,b\nc,\"d\ne", {}, 1, K::unterminated, 10, 3, 1, 1},
    {"line_breaks_in_quotes_count",
     "\"1\n2\",x\ny,\"z\"!\n",
     {},
     1,
     K::byte_after_quote,
     13,
     3,
     1,
     1},
    // Trimmed, the parser's fast walk reads the input: the kinds must come out the same.
    {"stray_quote_trimmed", "a,b\nc, d\"e\n", kTrimmed, 1, K::quote_in_field, 8, 2, 1, 1},
    {"byte_after_quote_trimmed", "a\n \"x\" y\n", kTrimmed, 1, K::byte_after_quote, 7, 2, 1, 0},
    {"unterminated_trimmed", "a\n\"b,\n", kTrimmed, 1, K::unterminated, 6, 3, 1, 0},
    {"wider_record", "a,b\n1,2\n1,2,3\n", kSameWidth, 2, K::width, 8, 3, 2, 2},
    // The width error comes first though the malformed byte was parsed in the same block.
    {"width_before_a_later_quote_error", "a,b\nc\nd\"\n", kSameWidth, 1, K::width, 4, 2, 1, 1},
    {"narrower_record", "a,b\r\n1\r\n", kSameWidth, 1, K::width, 5, 2, 1, 1},
};

class ReaderErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, KindAndPlace) {
    const ErrorCase &c = GetParam();
    each_way(c.input, c.setup, [&](const Read &got) {
        EXPECT_EQ(got.records.size(), c.records_before);
        EXPECT_EQ(got.error.kind, c.kind) << got.error.message();
        EXPECT_EQ(got.error.byte, c.byte);
        EXPECT_EQ(got.error.line, c.line);
        EXPECT_EQ(got.error.record, c.record);
        EXPECT_EQ(got.error.field, c.field);
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderErrors, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase> &i) { return i.param.name; });

TEST(ReaderRangeFor, ThrowsAtAFailureAfterTheGoodRecords) {
    fieldwick::reader r(std::string_view("a\nb\"c\n"));
    std::vector<std::string> seen;
    try {
        for (const fieldwick::record &rec : r) seen.emplace_back(rec[0]);
        ADD_FAILURE() << "the loop ended quietly";
    } catch (const fieldwick::parse_error &e) {
        EXPECT_EQ(e.error().kind, fieldwick::error_kind::quote_in_field);
        EXPECT_STREQ(e.what(),
                     "line 2, field 1: quote inside an unquoted field (record 2, byte 4)");
    }
    EXPECT_EQ(seen, V{"a"});
    // The end of the input ends the loop without a throw.
    fieldwick::reader fine(std::string_view("a\n"));
    int records = 0;
    for (const fieldwick::record &rec : fine) records += static_cast<int>(rec.size());
    EXPECT_EQ(records, 1);
}

// A temporary file removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes) {
        char name[] = "/tmp/fieldwick-reader-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

TEST(ReaderOpen, OwnsItsFileAndSaysWhyOneCannotBeOpened) {
    TempFile f(
        "\xEF\xBB\xBF"
        "id,name\n1,\"a\nb\"\n");
    {
        fieldwick::reader r = fieldwick::reader::open(f.path);
        ASSERT_TRUE(r.read_header());
        EXPECT_EQ(r.index_of("id"), 0);
        const Read got = read_all(r, 0, false);
        EXPECT_EQ(got.records, (std::vector<V>{{"1", "a\nb"}}));
        EXPECT_FALSE(got.error);
    }
    // The descriptor went with the reader: the next one the process gets is the same number.
    const int probe = ::open(f.path.c_str(), O_RDONLY);
    {
        fieldwick::reader r = fieldwick::reader::open(f.path);
        fieldwick::record rec;
        ASSERT_TRUE(r.read(rec));
    }
    const int again = ::open(f.path.c_str(), O_RDONLY);
    EXPECT_EQ(again, probe + 1);
    close(again);
    close(probe);

    fieldwick::reader missing = fieldwick::reader::open("/nonexistent/dir/x.csv");
    fieldwick::record rec;
    EXPECT_FALSE(missing.read(rec));
    EXPECT_EQ(missing.error().kind, fieldwick::error_kind::open_failed);
    EXPECT_EQ(missing.error().system_errno, ENOENT);
    EXPECT_STREQ(missing.error().message(), std::strerror(ENOENT));
}

// Every cut of a file at its line starts, read range by range, gives the whole file's records
// with the whole file's offsets; a quoted line break is not a line start that splits.
TEST(ReaderOpen, RangesTogetherReadTheWholeFile) {
    const std::string input = "h1,h2\n\"q\nx\",1\n\na,b\r\nlast,\"\"\"\"";
    TempFile f(input);
    fieldwick::reader whole = fieldwick::reader::open(f.path);
    const Read want = read_all(whole, 0, false);
    ASSERT_FALSE(want.error);
    // Record starts as split points give them: 0, after the LF of each record's line end.
    const std::vector<std::uint64_t> cuts = {0, 6, 14, 15, 20, input.size()};
    for (std::size_t skip = 1; skip < cuts.size(); ++skip) {
        Read joined;
        for (std::size_t i = 0; i + 1 < cuts.size(); i += skip) {
            const std::uint64_t end = cuts[std::min(i + skip, cuts.size() - 1)];
            fieldwick::reader part = fieldwick::reader::open(f.path, {}, {cuts[i], end});
            const Read got = read_all(part, 3, false);
            EXPECT_FALSE(got.error) << got.error.message();
            joined.records.insert(joined.records.end(), got.records.begin(), got.records.end());
            joined.offsets.insert(joined.offsets.end(), got.offsets.begin(), got.offsets.end());
            // Lines count from the range's first line.
            for (std::size_t k = 0; k < got.lines.size(); ++k)
                EXPECT_EQ(got.lines[k], 1 + std::count(input.begin() + cuts[i],
                                                       input.begin() + got.offsets[k], '\n'));
        }
        EXPECT_EQ(joined.records, want.records) << "ranges of " << skip;
        EXPECT_EQ(joined.offsets, want.offsets) << "ranges of " << skip;
    }
}

TEST(ReaderOpen, RangeErrors) {
    const std::string input = "a,b\nc,d\"\ne,f\n";
    TempFile f(input);
    struct Case {
        fieldwick::byte_range range;
        fieldwick::error_kind kind;
        std::size_t records;
    };
    const Case cases[] = {
        {{1, 8}, K::bad_range, 0},  // not after a line feed
        {{4, 2}, K::bad_range, 0},  // ends before it begins
        {{100, 200}, K::bad_range, 0},  // past the file's end
        {{0, 4}, K::none, 1},  // the malformed record starts at the range's end
        {{0, 5}, K::quote_in_field, 1},  // and here inside it
        {{9, input.size()}, K::none, 1},  // after it
    };
    for (const Case &c : cases) {
        fieldwick::reader r = fieldwick::reader::open(f.path, {}, c.range);
        const Read got = read_all(r, 2, false);
        EXPECT_EQ(got.error.kind, c.kind) << c.range.begin << "-" << c.range.end;
        EXPECT_EQ(got.records.size(), c.records) << c.range.begin << "-" << c.range.end;
    }
}

}  // namespace
