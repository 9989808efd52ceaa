// The parallel operations of fieldwick.h held against one pass: for random inputs weighted
// toward the hard cases (quoted line feeds, CR beside LF, stray quotes at block borders),
// counting on any number of threads with any block and piece size, split points, ranges read
// alone, and block summaries combined, must all give what one csv_parse / csv_count pass gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "fieldwick.hpp"
#include "hard_inputs.h"
#include "one_pass.h"
#include "temp_dir.h"

namespace {

using fieldwick_reference::init_parser;
using fieldwick_reference::log_field;
using fieldwick_reference::log_record;
using fieldwick_reference::one_pass;
using fieldwick_reference::read_ranges;
using Pass = fieldwick_reference::one_pass_result;

struct Case {
    std::string bytes;
    csv_settings settings;
};

std::string about(const Case &c) {
    return "options " + std::to_string(c.settings.options) + " delimiter " +
           std::to_string(c.settings.delimiter) + " quote " + std::to_string(c.settings.quote) +
           " input (" + std::to_string(c.bytes.size()) + " bytes) " + shown_bytes(c.bytes);
}

// Random inputs for every strictness and the usual and some unusual settings.
std::vector<Case> cases(unsigned seed, size_t count) {
    HardInputs gen(seed);
    const csv_settings kinds[] = {
        {0, ',', '"'},
        {CSV_OPT_STRICT, ',', '"'},
        {CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"'},
        {CSV_OPT_ALL_NEWLINES, ';', '\''},
        {CSV_OPT_STRICT, '\t', '"'},
    };
    std::vector<Case> out;
    for (size_t i = 0; i < count; i++) {
        const csv_settings &s = kinds[i % (sizeof kinds / sizeof kinds[0])];
        size_t size = 1 + gen.below(i % 7 == 0 ? 3000 : 200);
        out.push_back({gen.make(size, static_cast<char>(s.delimiter), static_cast<char>(s.quote),
                                1 + gen.below(40)),
                       s});
    }
    // Where a line feed cannot cut records.
    out.push_back({"a\nb,\"c\nd\"\n1\n", {0, '\n', '"'}});
    out.push_back({"a?\nb,\"c\n\n\"\n", {0, '\n', '"'}});
    out.push_back({"a,\"b\nc\"\n1,2\n", {0, ',', '\n'}});
    out.push_back({"a\rb,\"c\r\"\r", {0, '\r', '"'}});
    return out;
}

size_t case_count(size_t n) { return kUnderThreadSanitizer ? n / 8 : n; }

class ParallelTest : public ::testing::Test {
protected:
    // The case's bytes in a file, open for reading.
    int open_case(const Case &c) {
        dir_.write("input.csv", c.bytes);
        int fd = open(dir_.file("input.csv").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        return fd;
    }
    std::string path() const { return dir_.file("input.csv"); }
    TempDir dir_;
};

// A stream over bytes in memory whose reads give a few bytes at a time, and fail with EIO
// from `fail_from` on.
struct MemoryStream {
    const std::string *bytes;
    size_t at = 0;
    size_t most = 1;
    size_t fail_from = SIZE_MAX;
    static long read(void *ctx, void *buf, size_t n) {
        MemoryStream &m = *static_cast<MemoryStream *>(ctx);
        if (m.at >= m.fail_from) {
            errno = EIO;
            return -1;
        }
        n = std::min({n, m.most, m.bytes->size() - m.at});
        std::memcpy(buf, m.bytes->data() + m.at, n);
        m.at += n;
        m.most = m.most % 13 + 1;  // 1 to 13 bytes, varying
        return static_cast<long>(n);
    }
};

TEST_F(ParallelTest, CountingEqualsOnePassForAnyThreadsBlockAndPieceSize) {
    struct Plan {
        unsigned threads;
        size_t block, piece;
    };
    const Plan plans[] = {{1, 0, 0},  {2, 1, 1},   {2, 7, 3},    {3, 16, 5},
                          {4, 3, 64}, {8, 64, 17}, {5, 1000, 1}, {64, 2, 2}};
    for (const Case &c : cases(22, case_count(400))) {
        const Pass want = one_pass(c.bytes, c.settings);
        const int fd = open_case(c);
        for (const Plan &pl : plans) {
            csv_plan plan = {pl.threads, pl.block, pl.piece, nullptr, nullptr, nullptr, 0};
            csv_file_counts got;
            ASSERT_EQ(csv_count_fd(fd, &c.settings, &plan, &got), 0) << about(c);
            const std::string where = about(c) + " threads " + std::to_string(pl.threads) +
                                      " block " + std::to_string(pl.block) + " piece " +
                                      std::to_string(pl.piece);
            EXPECT_EQ(got.records, want.records) << where;
            EXPECT_EQ(got.fields, want.fields) << where;
            EXPECT_EQ(got.status, want.status) << where;
            if (want.status != 0) {
                EXPECT_EQ(got.error_offset, want.error_offset) << where;
            }
            // A check alone: the same status and failing byte, no counts.
            csv_plan check = plan;
            check.check_only = 1;
            csv_file_counts checked;
            ASSERT_EQ(csv_count_fd(fd, &c.settings, &check, &checked), 0) << where;
            EXPECT_EQ(checked.status, want.status) << where << " (check)";
            EXPECT_EQ(checked.error_offset, got.error_offset) << where << " (check)";
            // The same bytes as a stream, read a few bytes at a time.
            MemoryStream m{&c.bytes};
            const csv_stream in = {&m, MemoryStream::read};
            csv_file_counts streamed;
            uint64_t size = 0;
            ASSERT_EQ(csv_count_stream(&in, &c.settings, &plan, &streamed, &size), 0) << where;
            EXPECT_EQ(streamed.records, want.records) << where << " (stream)";
            EXPECT_EQ(streamed.fields, want.fields) << where << " (stream)";
            EXPECT_EQ(streamed.status, want.status) << where << " (stream)";
            if (want.status != 0) {
                EXPECT_EQ(streamed.error_offset, want.error_offset) << where << " (stream)";
            } else {
                EXPECT_EQ(size, c.bytes.size()) << where << " (stream)";
            }
            if (testing::Test::HasFailure()) break;
        }
        close(fd);
        if (testing::Test::HasFailure()) return;
    }
}

// Every range read alone with csv_parse_range, the deliveries concatenated, equals one pass.
void expect_one_pass(int fd, const std::vector<csv_byte_range> &ranges, const csv_settings &s,
                     const Pass &want, const std::string &where) {
    int status;
    EXPECT_EQ(read_ranges(fd, ranges, s, &status), want.events) << where;
    EXPECT_EQ(status, want.status) << where;
}

TEST_F(ParallelTest, SplitPointsBeginAtBoundariesAndTheirRangesReadAloneMakeOnePass) {
    for (const Case &c : cases(7, case_count(300))) {
        const Pass want = one_pass(c.bytes, c.settings);
        const int fd = open_case(c);
        for (size_t n : {1, 2, 3, 5, 16, 64}) {
            std::vector<csv_byte_range> out(n);
            size_t got = csv_split_points(path().c_str(), n, &c.settings, out.data());
            ASSERT_NE(got, static_cast<size_t>(-1)) << about(c);
            ASSERT_LE(got, n);
            out.resize(got);
            const std::string where = about(c) + " n " + std::to_string(n);
            ASSERT_FALSE(out.empty()) << where;
            EXPECT_EQ(out.front().begin, 0u) << where;
            EXPECT_EQ(out.back().end, c.bytes.size()) << where;
            for (size_t i = 0; i < got; i++) {
                EXPECT_LT(out[i].begin, out[i].end) << where;
                if (i > 0) {
                    EXPECT_EQ(out[i].begin, out[i - 1].end) << where;
                }
                bool boundary = false;
                for (uint64_t b : want.boundaries) boundary |= b == out[i].begin;
                EXPECT_TRUE(boundary) << where << " range " << i << " begins at " << out[i].begin;
            }
            expect_one_pass(fd, out, c.settings, want, where);
            if (testing::Test::HasFailure()) break;
        }
        close(fd);
        if (testing::Test::HasFailure()) return;
    }
}

TEST_F(ParallelTest, SummariesOfRandomBlocksCombineIntoOnePassBounds) {
    HardInputs cuts(99);
    for (const Case &c : cases(31, case_count(400))) {
        const Pass want = one_pass(c.bytes, c.settings);
        const int fd = open_case(c);
        for (int round = 0; round < 6; round++) {
            // Random cuts, empty blocks included.
            std::vector<uint64_t> offsets{0};
            while (offsets.back() < c.bytes.size())
                offsets.push_back(
                    std::min<uint64_t>(c.bytes.size(), offsets.back() + cuts.below(round * 9 + 2)));
            std::vector<csv_block_summary> sums(offsets.size() - 1);
            for (size_t i = 0; i + 1 < offsets.size(); i++)
                ASSERT_EQ(
                    csv_summarize_block(c.bytes.data() + offsets[i], offsets[i + 1] - offsets[i],
                                        offsets[i], &c.settings, &sums[i]),
                    0);
            std::vector<csv_block_bounds> bounds(sums.size());
            ASSERT_EQ(csv_combine_summaries(sums.data(), sums.size(), bounds.data()), 0);
            std::vector<csv_byte_range> parts;
            const std::string where = about(c) + " round " + std::to_string(round);
            for (size_t i = 0; i < bounds.size(); i++) {
                const csv_block_bounds &b = bounds[i];
                // The first boundary at or after the block's offset, unless a failure came first.
                size_t k = 0;
                while (k < want.boundaries.size() && want.boundaries[k] < offsets[i]) k++;
                const bool after_failure = want.status == CSV_STATUS_PARSE &&
                                           k < want.boundaries.size() &&
                                           want.boundaries[k] > want.error_offset;
                if (k < want.boundaries.size() && !after_failure) {
                    EXPECT_EQ(b.begin, want.boundaries[k]) << where << " block " << i;
                    EXPECT_EQ(b.records_before, want.records_at[k]) << where << " block " << i;
                    EXPECT_EQ(b.lines_before,
                              std::count(c.bytes.begin(), c.bytes.begin() + b.begin, '\n'))
                        << where << " block " << i;
                } else {
                    EXPECT_EQ(b.begin, c.bytes.size()) << where << " block " << i;
                }
                EXPECT_EQ(b.end, i + 1 < bounds.size() ? bounds[i + 1].begin : c.bytes.size());
                if (b.begin < b.end) parts.push_back({b.begin, b.end});
            }
            expect_one_pass(fd, parts, c.settings, want, where);
            if (testing::Test::HasFailure()) break;
        }
        close(fd);
        if (testing::Test::HasFailure()) return;
    }
}

TEST_F(ParallelTest, ARangeReadsOnToTheEndOfItsLastRecordAndStopsBeforeTheNext) {
    dir_.write("input.csv", "a,\"b\nc\"\nd,e\r\nf\n");
    const int fd = open(path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const csv_settings s{0, ',', '"'};
    // From 0 to inside the quoted field: the record runs on; from 0 to just past "d": its
    // record (ended by CR) too, and the LF after it starts nothing.
    const struct {
        csv_byte_range range;
        std::string events;
    } rows[] = {
        {{0, 4}, "F1:aF3:b\ncR10"},
        {{0, 9}, "F1:aF3:b\ncR10F1:dF1:eR13"},
        {{8, 13}, "F1:dF1:eR13"},
        {{13, 15}, "F1:fR10"},
        {{8, 8}, ""},
    };
    for (const auto &row : rows) {
        std::string events;
        csv_parser p;
        init_parser(&p, s);
        EXPECT_EQ(csv_parse_range(fd, row.range, &p, log_field, log_record, &events), 0);
        EXPECT_EQ(events, row.events) << row.range.begin << "-" << row.range.end;
        csv_free(&p);
    }
    close(fd);
}

TEST_F(ParallelTest, PathsThatCannotBeReadFailWithTheSystemsReason) {
    const csv_settings s{0, ',', '"'};
    csv_file_counts c;
    csv_byte_range r[2];
    const std::string missing = dir_.file("missing.csv");
    errno = 0;
    EXPECT_EQ(csv_count_path(missing.c_str(), &s, 4, &c), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(csv_split_points(missing.c_str(), 2, &s, r), static_cast<size_t>(-1));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(csv_count_path(dir_.path().c_str(), &s, 4, &c), -1);
    EXPECT_EQ(errno, EISDIR);
    try {
        fieldwick::count(missing);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_THROW(fieldwick::split_points(missing, 3), std::system_error);
}

TEST_F(ParallelTest, AStreamThatFailsOrIsStoppedFailsWithItsReason) {
    std::string bytes;
    for (int i = 0; i < 2000; i++) bytes += "a,\"b\nc\",d\n";
    const csv_settings s{0, ',', '"'};
    for (unsigned threads : {1u, 4u}) {
        csv_plan plan = {threads, 64, 16, nullptr, nullptr, nullptr, 0};
        MemoryStream m{&bytes};
        m.fail_from = bytes.size() / 2;
        const csv_stream in = {&m, MemoryStream::read};
        csv_file_counts c;
        errno = 0;
        EXPECT_EQ(csv_count_stream(&in, &s, &plan, &c, nullptr), -1) << threads;
        EXPECT_EQ(errno, EIO) << threads;
        const volatile int stop = 1;
        plan.stop = &stop;
        MemoryStream again{&bytes};
        const csv_stream in2 = {&again, MemoryStream::read};
        errno = 0;
        EXPECT_EQ(csv_count_stream(&in2, &s, &plan, &c, nullptr), -1) << threads;
        EXPECT_EQ(errno, EINTR) << threads;
    }
}

// A guessed state is the state one pass would be in: the same bytes then give the same
// deliveries, but for the bytes held before the guess inside a quoted field.
TEST(GuessedState, PutsAParserWhereOnePassWouldStandAfterALineFeed) {
    const csv_settings s{CSV_OPT_STRICT, ',', '"'};
    const struct {
        std::string before;  // what one pass read up to the line feed
        int quoted;
        std::string after, whole, guessed;  // the bytes after it; each parser's deliveries
    } rows[] = {
        {"x\n", 0, "a,b\n", "F1:aF1:bR10", "F1:aF1:bR10"},
        {"\"x\n", 1, "y\"\"z\",b\n", "F5:x\ny\"zF1:bR10", "F3:y\"zF1:bR10"},
        {"\"\n", 1, "\",\n", "F1:\nF0:R10", "F0:F0:R10"},
    };
    for (const auto &row : rows) {
        std::string whole, guessed;
        csv_parser p, g;
        init_parser(&p, s);
        init_parser(&g, s);
        ASSERT_EQ(
            csv_parse(&p, row.before.data(), row.before.size(), log_field, log_record, &whole),
            row.before.size());
        whole.clear();
        EXPECT_EQ(csv_in_quoted_field(&p), row.quoted) << row.before;
        EXPECT_EQ(csv_at_record_start(&p), !row.quoted) << row.before;
        csv_guess_state(&g, row.quoted);
        EXPECT_EQ(csv_parse(&p, row.after.data(), row.after.size(), log_field, log_record, &whole),
                  row.after.size());
        EXPECT_EQ(
            csv_parse(&g, row.after.data(), row.after.size(), log_field, log_record, &guessed),
            row.after.size());
        EXPECT_EQ(whole, row.whole) << row.before;
        EXPECT_EQ(guessed, row.guessed) << row.before;
        csv_free(&p);
        csv_free(&g);
    }
}

TEST(GuessedState, DroppingHeldBytesHappensInsideQuotedFieldsOnly) {
    csv_parser p;
    csv_init(&p, 0);
    EXPECT_EQ(csv_parse(&p, "ab", 2, nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(csv_held_length(&p), 2u);
    EXPECT_EQ(csv_drop_held(&p), 0u);  // unquoted: its bytes are the field still to deliver
    EXPECT_EQ(csv_held_length(&p), 2u);
    csv_guess_state(&p, 1);
    EXPECT_EQ(csv_parse(&p, "ab\"\"c", 5, nullptr, nullptr, nullptr), 5u);
    EXPECT_TRUE(csv_in_quoted_field(&p));
    EXPECT_EQ(csv_held_length(&p), 4u);  // a, b, the quote standing for the pair, c
    EXPECT_EQ(csv_drop_held(&p), 4u);
    EXPECT_EQ(csv_held_length(&p), 0u);
    std::string events;
    EXPECT_EQ(csv_parse(&p, "d\",e\n", 5, log_field, log_record, &events), 5u);
    EXPECT_EQ(events, "F1:dF1:eR10");
    EXPECT_TRUE(csv_at_record_start(&p));
    EXPECT_EQ(csv_drop_held(nullptr), 0u);
    EXPECT_EQ(csv_held_length(nullptr), 0u);
    EXPECT_FALSE(csv_in_quoted_field(nullptr));
    EXPECT_FALSE(csv_at_record_start(nullptr));
    csv_guess_state(nullptr, 1);
    csv_free(&p);
}

TEST_F(ParallelTest, CombiningRefusesBlocksThatAreNotContiguousFromZero) {
    const csv_settings s{0, ',', '"'};
    const std::string bytes = "a,b\nc,d\n";
    csv_block_summary sums[2];
    csv_block_bounds bounds[2];
    ASSERT_EQ(csv_summarize_block(bytes.data(), 4, 0, &s, &sums[0]), 0);
    ASSERT_EQ(csv_summarize_block(bytes.data() + 5, 3, 5, &s, &sums[1]), 0);  // a byte missing
    errno = 0;
    EXPECT_EQ(csv_combine_summaries(sums, 2, bounds), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(csv_combine_summaries(sums + 1, 1, bounds), -1);  // not from 0
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ParallelTest, TheCppLayerMapsItsOptionsAndAgreesWithTheCLayer) {
    // Read strictly, the y after the closing quote at byte 12 is malformed.
    dir_.write("input.csv", "a;'b;\nc'\n'x'y\n");
    fieldwick::options strict{';', '\''};
    fieldwick::counts c = fieldwick::count(path(), strict, 3);
    EXPECT_EQ(c.records, 1u);
    EXPECT_EQ(c.fields, 2u);
    EXPECT_EQ(c.status, CSV_STATUS_PARSE);
    EXPECT_EQ(c.error_offset, 12u);
    fieldwick::options loose = strict;
    loose.strict = false;
    c = fieldwick::count(path(), loose, 3);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.records, 2u);
    EXPECT_EQ(c.fields, 3u);
    auto ranges = fieldwick::split_points(path(), 4, loose);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, 14u);
    for (const auto &r : ranges) EXPECT_TRUE(r.begin == 0 || r.begin == 9) << r.begin;
}

// Counting holds no field bytes at any thread count: a 12 MiB quoted field is counted in an
// address space far too small to hold it, on one thread and on four alike.
TEST_F(ParallelTest, CountingALongQuotedFieldNeedsNoMemoryForIt) {
    if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory needs the address space";
    std::string big = "a,\"";
    big.append(12u << 20, 'x');
    for (size_t i = 4096; i < big.size(); i += 4096) big[i] = '\n';
    big += "\"\nb,c\n";
    dir_.write("input.csv", big);
    for (unsigned threads : {1u, 4u}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // What the process has mapped now, and 8 MiB more: less than the field.
            FILE *f = fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (f == nullptr || fscanf(f, "%lu", &pages) != 1) _exit(3);
            fclose(f);
            rlimit lim;
            lim.rlim_cur = lim.rlim_max = pages * sysconf(_SC_PAGESIZE) + (8u << 20);
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
            const csv_settings s{CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"'};
            csv_file_counts c;
            if (csv_count_path(path().c_str(), &s, threads, &c) != 0) _exit(5);
            _exit(c.status == 0 && c.records == 2 && c.fields == 4 ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "threads " << threads << " status " << status;
    }
}

}  // namespace

// fieldwick::count reads by the reader's rules for the same options: spaces are data unless
// trim is set, and a byte-order mark at the start is not data unless keep_bom is set (offsets
// still count it).
TEST_F(ParallelTest, TheCppCountFollowsTheReadersRulesForSpacesAndTheMark) {
    struct Case {
        const char *bytes;
        bool trim, keep_bom;
        std::uint64_t records, fields;
        int status;
        std::uint64_t error_offset;
    } cases[] = {
        {"a, b\n   \nc\n", false, false, 3, 4, 0, 0},  // the blank line is a field of spaces
        {"a, b\n   \nc\n", true, false, 2, 3, 0, 0},  // trimmed, it is an empty line
        {" \"a\"\n", false, false, 0, 0, CSV_STATUS_PARSE, 1},  // a quote inside an unquoted field
        {" \"a\"\n", true, false, 1, 1, 0, 0},
        {"\xEF\xBB\xBF\"a\",b\n", false, false, 1, 2, 0, 0},
        {"\xEF\xBB\xBF\"a\",b\n", false, true, 0, 0, CSV_STATUS_PARSE, 3},
        {"\xEF\xBB\xBF"
         "a,\"b\"x\n",
         false, false, 0, 1, CSV_STATUS_PARSE, 8},
    };
    for (const Case &k : cases) {
        dir_.write("input.csv", k.bytes);
        fieldwick::options o;
        o.trim = k.trim;
        o.keep_bom = k.keep_bom;
        for (unsigned threads : {1u, 3u}) {
            fieldwick::counts c = fieldwick::count(path(), o, threads);
            EXPECT_EQ(c.records, k.records) << k.bytes << " threads " << threads;
            EXPECT_EQ(c.fields, k.fields) << k.bytes << " threads " << threads;
            EXPECT_EQ(c.status, k.status) << k.bytes << " threads " << threads;
            if (k.status != 0) {
                EXPECT_EQ(c.error_offset, k.error_offset) << k.bytes;
            }
        }
    }
}

// A compressed file is counted decoded, told by its first bytes: the counts, and a failure's
// place, are those of the plain bytes (a byte-order mark dropped as from a plain file). A
// corrupt stream throws, and split points refuse it: its bytes are no ranges of the records.
TEST_F(ParallelTest, TheCppCountReadsACompressedFileDecoded) {
    const std::string plain =
        "\xEF\xBB\xBF\"a\",b\n\"c\nd\",e\n" + std::string(3000, 'x') + ",\"f\"g\n";
    dir_.write("input.csv", plain);
    for (const char *tool : {"gzip -c", "zstd -q -c", "xz -c", "bzip2 -c"}) {
        const std::string packed = dir_.file("input.packed");
        const std::string command = std::string(tool) + " " + path() + " > " + packed;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (unsigned threads : {1u, 4u}) {
            fieldwick::counts got = fieldwick::count(packed, {}, threads);
            fieldwick::counts want = fieldwick::count(path(), {}, threads);
            EXPECT_EQ(got.records, want.records) << tool;
            EXPECT_EQ(got.fields, want.fields) << tool;
            EXPECT_EQ(got.status, CSV_STATUS_PARSE) << tool;
            EXPECT_EQ(got.error_offset, want.error_offset) << tool;
        }
        EXPECT_THROW(fieldwick::split_points(packed, 4), std::invalid_argument) << tool;
    }
    // Truncated: the stream ends early.
    const std::string gz = dir_.file("input.gz");
    ASSERT_EQ(std::system(("gzip -c " + path() + " | head -c 40 > " + gz).c_str()), 0);
    EXPECT_THROW(fieldwick::count(gz), std::system_error);
}
