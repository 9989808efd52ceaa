// The chunked engine in-process against one csv_parse of the whole input: for random inputs
// weighted toward the hard cases, many chunk and piece sizes and 2 to 8 workers, the engine
// must run (not decline) and give the same counts, the same record ends, the same first failure
// and the same csv_fini result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chunk_feed.h"
#include "feed.h"
#include "hard_inputs.h"
#include "temp_dir.h"

namespace {

// What a stretch of input delivered: counts, and the sum of the record ends' bytes, which
// tells a record ended by CR from one ended by LF or by csv_fini.
struct Tally {
    unsigned long fields;
    unsigned long records;
    long terminators;
};

void count_field(void *, size_t, void *data) { static_cast<Tally *>(data)->fields++; }
void count_record(int terminator, void *data) {
    Tally *t = static_cast<Tally *>(data);
    t->records++;
    t->terminators += terminator;
}
void clear_tally(void *s) { *static_cast<Tally *>(s) = Tally{0, 0, 0}; }
void append_tally(void *into, const void *later) {
    Tally *a = static_cast<Tally *>(into);
    const Tally *b = static_cast<const Tally *>(later);
    a->fields += b->fields;
    a->records += b->records;
    a->terminators += b->terminators;
}
const segment_kind kTally = {sizeof(Tally), clear_tally, append_tally, count_field, count_record};
const segment_kind kNothing = {0, nullptr, nullptr, nullptr, nullptr};

struct Outcome {
    int fed = 0;
    unsigned long stop = 0;
    int status = 0;
    int fini = 0;
    Tally tally{0, 0, 0};
};

bool operator==(const Outcome &a, const Outcome &b) {
    return a.fed == b.fed && a.tally.fields == b.tally.fields &&
           a.tally.records == b.tally.records && a.tally.terminators == b.tally.terminators &&
           (a.fed != FEED_PARSE_FAILED || (a.stop == b.stop && a.status == b.status)) &&
           (a.fed != FEED_END || a.fini == b.fini);
}

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "fed " << o.fed << " stop " << o.stop << " status " << o.status << " fini "
              << o.fini << " fields " << o.tally.fields << " records " << o.tally.records
              << " ends " << o.tally.terminators;
}

// The one-thread answer: the whole input in one csv_parse, then csv_fini.
Outcome whole(const std::string &bytes, const parse_settings &s, const segment_kind &kind) {
    Outcome o;
    csv_parser p;
    csv_init(&p, s.options);
    csv_set_delim(&p, s.delimiter);
    csv_set_quote(&p, s.quote);
    void *data = kind.size != 0 ? &o.tally : nullptr;
    size_t used = csv_parse(&p, bytes.data(), bytes.size(), kind.cb1, kind.cb2, data);
    if (used != bytes.size()) {
        o.fed = FEED_PARSE_FAILED;
        o.stop = used;
        o.status = csv_error(&p);
    } else {
        o.fini = csv_fini(&p, kind.cb1, kind.cb2, data);
    }
    csv_free(&p);
    return o;
}

Outcome chunked(int fd, off_t base, off_t size, const parse_settings &s,
                const segment_kind &kind, const chunk_plan &plan) {
    Outcome o;
    void *data = kind.size != 0 ? &o.tally : nullptr;
    o.fed = feed_chunks(fd, base, size, s, kind, data, plan, nullptr, &o.stop, &o.status, &o.fini);
    return o;
}

const uint64_t kSeeds = kUnderThreadSanitizer ? 60 : 500;

TEST(ChunkFeed, SameOutcomeAsOneParseOfTheWholeInput) {
    TempDir dir;
    const struct {
        char d, q;
    } bytes_used[] = {{',', '"'}, {';', '\''}, {'\t', '"'}, {',', ','}, {' ', '"'}, {',', ' '}};
    int cases = 0;
    for (uint64_t seed = 1; seed <= kSeeds; seed++) {
        HardInputs gen(seed);
        const auto &b = bytes_used[gen.below(6)];
        chunk_plan plan;
        plan.carry_limit = 1u << 20;
        plan.jobs = 2 + static_cast<unsigned>(gen.below(7));
        plan.chunk_size = 1 + gen.below(64);
        plan.piece_size = 1 + gen.below(80);
        plan.lockstep_lines = static_cast<unsigned>(gen.below(5));
        const std::string input = gen.make(gen.below(1500), b.d, b.q, plan.chunk_size);
        // Now and then the input starts after bytes that are not part of it, as standard input
        // does when someone has read from it before.
        const std::string before = gen.chance(0.2) ? gen.records(gen.below(50), b.d, b.q) : "";
        dir.write("in.csv", before + input);
        int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END, CSV_OPT_STRICT}) {
            parse_settings s{options, static_cast<unsigned char>(b.d),
                             static_cast<unsigned char>(b.q)};
            for (const segment_kind *kind : {&kTally, &kNothing}) {
                Outcome want = whole(input, s, *kind);
                Outcome got = chunked(fd, static_cast<off_t>(before.size()),
                                      static_cast<off_t>(input.size()), s, *kind, plan);
                if (input.empty() || input.size() <= plan.chunk_size) {
                    EXPECT_EQ(got.fed, CHUNKS_DECLINED);  // one chunk: nothing to share
                    continue;
                }
                cases++;
                ASSERT_EQ(got, want) << "seed " << seed << " options " << int(options)
                                     << " chunk " << plan.chunk_size << " piece "
                                     << plan.piece_size << " jobs " << plan.jobs << " lockstep "
                                     << plan.lockstep_lines << " segments " << kind->size
                                     << "\ninput: " << shown_bytes(input);
            }
        }
        close(fd);
    }
    EXPECT_GT(cases, static_cast<int>(3 * kSeeds));
}

TEST(ChunkFeed, DeclinesWhatItCannotDoExactly) {
    TempDir dir;
    std::string input;
    for (int i = 0; i < 200; i++) input += "a,\"b\nc\"\n";
    dir.write("in.csv", input);
    int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t size = static_cast<off_t>(input.size());
    chunk_plan plan{4, 64, 32, 4, 1u << 20};
    // The engine runs here, and so can decline only for the reasons below.
    EXPECT_EQ(chunked(fd, 0, size, {0, ',', '"'}, kTally, plan).fed, FEED_END);
    // A line feed or carriage return as the delimiter or quote byte: a line feed no longer
    // leaves only two states.
    for (parse_settings s : {parse_settings{0, '\n', '"'}, parse_settings{0, ',', '\r'},
                             parse_settings{0, '\r', '"'}, parse_settings{0, ',', '\n'}})
        EXPECT_EQ(chunked(fd, 0, size, s, kTally, plan).fed, CHUNKS_DECLINED);
    // One worker is no parallel run.
    chunk_plan one = plan;
    one.jobs = 1;
    EXPECT_EQ(chunked(fd, 0, size, {0, ',', '"'}, kTally, one).fed, CHUNKS_DECLINED);
    // The file is shorter than it was said to be: a read comes up short.
    EXPECT_EQ(chunked(fd, 0, size + 1000, {0, ',', '"'}, kTally, plan).fed, CHUNKS_DECLINED);
    close(fd);
    // A descriptor that cannot be read.
    int wfd = open(dir.file("in.csv").c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    EXPECT_EQ(chunked(wfd, 0, size, {0, ',', '"'}, kTally, plan).fed, CHUNKS_DECLINED);
    close(wfd);
}

TEST(ChunkFeed, LongQuotedFieldAcrossBordersGoesToTheOneThreadLoop) {
    // The field buffer must grow as in one parse, so a quoted field held across chunk borders
    // past the carry limit (16 MiB in the programs, 64 KiB here) is not for the chunks: not
    // when it ends in a later chunk, nor when it runs to the end of the input.
    TempDir dir;
    chunk_plan plan{4, 4096, 1000, 64, 64u << 10};
    for (const char *end : {"\"\nc\n", ""}) {
        std::string input = "a,b\n\"" + std::string(80u << 10, '\n') + end;
        dir.write("in.csv", input);
        int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(chunked(fd, 0, static_cast<off_t>(input.size()), {0, ',', '"'}, kTally, plan).fed,
                  CHUNKS_DECLINED);
        close(fd);
    }
    // Half that size still runs in chunks, with the counts of one parse.
    std::string shorter = "a,b\n\"" + std::string(40u << 10, '\n') + "\"\nc\n";
    dir.write("in.csv", shorter);
    int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Outcome got = chunked(fd, 0, static_cast<off_t>(shorter.size()), {0, ',', '"'}, kTally, plan);
    EXPECT_EQ(got, whole(shorter, {0, ',', '"'}, kTally));
    EXPECT_EQ(got.fed, FEED_END);
    close(fd);
}

}  // namespace
