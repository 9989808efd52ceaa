// The chunked engine in-process against one csv_parse of the whole input: for random inputs
// weighted toward the hard cases, many chunk and piece sizes and 2 to 8 workers, the engine
// must run (not decline) and give the same counts, the same record ends, the same first failure
// and the same csv_fini result. With a join, every record must come out whole, byte for byte
// and in order, also where some chunks cannot be used and the rest is parsed alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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
const segment_kind kTally = {
    sizeof(Tally), clear_tally, append_tally, count_field, count_record, nullptr, 0};
const segment_kind kNothing = {0, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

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

Outcome chunked(int fd, off_t base, off_t size, const parse_settings &s, const segment_kind &kind,
                const chunk_plan &plan) {
    Outcome o;
    void *data = kind.size != 0 ? &o.tally : nullptr;
    feed_ending end;
    o.fed = feed_chunks(fd, base, size, s, kind, data, plan, nullptr, &end);
    o.stop = end.stop_offset;
    o.status = end.status;
    o.fini = end.fini;
    return o;
}

const uint64_t kSeeds = kUnderThreadSanitizer ? 60 : 500;

// A random plan and input, the input written to in.csv after some bytes that are not part of
// it (as standard input has when someone has read from it before), run under each set of
// options by `check(c, fd, settings)`.
struct RandomCase {
    uint64_t seed;
    chunk_plan plan{};
    std::string before, input;
    int refuse;  // for the join: 0, or how often a segment cannot be used
};

template <class Check>
void for_random_cases(Check check) {
    TempDir dir;
    const struct {
        char d, q;
    } bytes_used[] = {{',', '"'}, {';', '\''}, {'\t', '"'}, {',', ','}, {' ', '"'}, {',', ' '}};
    for (uint64_t seed = 1; seed <= kSeeds; seed++) {
        HardInputs gen(seed);
        RandomCase c;
        c.seed = seed;
        const auto &b = bytes_used[gen.below(6)];
        c.plan.carry_limit = 1u << 20;
        c.plan.jobs = 2 + static_cast<unsigned>(gen.below(7));
        c.plan.chunk_size = 1 + gen.below(64);
        c.plan.piece_size = 1 + gen.below(80);
        c.plan.lockstep_lines = static_cast<unsigned>(gen.below(5));
        c.plan.window = gen.chance(0.5) ? 0 : c.plan.jobs + gen.below(3);
        c.input = gen.make(gen.below(1500), b.d, b.q, c.plan.chunk_size);
        c.before = gen.chance(0.2) ? gen.records(gen.below(50), b.d, b.q) : "";
        c.refuse = gen.chance(0.3) ? 2 + static_cast<int>(gen.below(6)) : 0;
        dir.write("in.csv", c.before + c.input);
        int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END, CSV_OPT_STRICT})
            check(c, fd,
                  parse_settings{options, static_cast<unsigned char>(b.d),
                                 static_cast<unsigned char>(b.q)});
        close(fd);
    }
}

std::string about(const RandomCase &c, const parse_settings &s) {
    return "seed " + std::to_string(c.seed) + " options " + std::to_string(s.options) + " chunk " +
           std::to_string(c.plan.chunk_size) + " piece " + std::to_string(c.plan.piece_size) +
           " jobs " + std::to_string(c.plan.jobs) + " lockstep " +
           std::to_string(c.plan.lockstep_lines) + " window " + std::to_string(c.plan.window) +
           "\ninput: " + shown_bytes(c.input);
}

TEST(ChunkFeed, SameOutcomeAsOneParseOfTheWholeInput) {
    int cases = 0;
    for_random_cases([&](const RandomCase &c, int fd, const parse_settings &s) {
        for (const segment_kind *kind : {&kTally, &kNothing}) {
            Outcome want = whole(c.input, s, *kind);
            Outcome got = chunked(fd, static_cast<off_t>(c.before.size()),
                                  static_cast<off_t>(c.input.size()), s, *kind, c.plan);
            if (c.input.empty() || c.input.size() <= c.plan.chunk_size) {
                EXPECT_EQ(got.fed, CHUNKS_DECLINED);  // one chunk: nothing to share
                continue;
            }
            cases++;
            ASSERT_EQ(got, want) << about(c, s) << " segments " << kind->size;
        }
    });
    EXPECT_GT(cases, static_cast<int>(3 * kSeeds));
}

// A segment kind that only counts: its chunks go through csv_count, but for the Q track's
// watched start, and must still give the callbacks' counts, failure and end.
void add_field(void *, size_t, void *data) { ++static_cast<csv_counts *>(data)->fields; }
void add_record(int, void *data) { ++static_cast<csv_counts *>(data)->records; }
void clear_counts(void *s) { *static_cast<csv_counts *>(s) = csv_counts{0, 0}; }
void append_counts(void *into, const void *later) {
    csv_counts *a = static_cast<csv_counts *>(into);
    const csv_counts *b = static_cast<const csv_counts *>(later);
    a->fields += b->fields;
    a->records += b->records;
}
const segment_kind kCounts = {
    sizeof(csv_counts), clear_counts, append_counts, add_field, add_record, nullptr, 1};

TEST(ChunkFeed, CountingSegmentsGiveWhatTheCallbacksCount) {
    int cases = 0;
    for_random_cases([&](const RandomCase &c, int fd, const parse_settings &s) {
        if (c.input.empty() || c.input.size() <= c.plan.chunk_size) return;
        const Outcome want = whole(c.input, s, kTally);
        csv_counts counts = {0, 0};
        feed_ending end;
        const int fed =
            feed_chunks(fd, static_cast<off_t>(c.before.size()), static_cast<off_t>(c.input.size()),
                        s, kCounts, &counts, c.plan, nullptr, &end);
        cases++;
        ASSERT_EQ(fed, want.fed) << about(c, s);
        EXPECT_EQ(counts.fields, want.tally.fields) << about(c, s);
        EXPECT_EQ(counts.records, want.tally.records) << about(c, s);
        if (fed == FEED_PARSE_FAILED) {
            EXPECT_EQ(end.stop_offset, want.stop) << about(c, s);
            EXPECT_EQ(end.status, want.status) << about(c, s);
        }
        if (fed == FEED_END) {
            EXPECT_EQ(end.fini, want.fini) << about(c, s);
        }
    });
    EXPECT_GT(cases, static_cast<int>(kSeeds));
}

TEST(ChunkFeed, DeclinesWhatItCannotDoExactly) {
    TempDir dir;
    std::string input;
    for (int i = 0; i < 200; i++) input += "a,\"b\nc\"\n";
    dir.write("in.csv", input);
    int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t size = static_cast<off_t>(input.size());
    chunk_plan plan{4, 64, 32, 4, 1u << 20, 0};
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
    chunk_plan plan{4, 4096, 1000, 64, 64u << 10, 0};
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

// ---- whole records -----------------------------------------------------------------------

// Every record written down: each field as its length and bytes, each record end as its
// terminator. A segment's record still open at its end is kept apart, to be finished by the
// result. The result is a log too, so the same callbacks serve the workers and the resolver.
struct Log {
    std::string *done;  // complete records
    std::string *open;  // the fields of the record still open
    int refuse;  // a test setting: segments whose records hash to 0 mod refuse say no
};

void log_field(void *bytes, size_t length, void *data) {
    Log *log = static_cast<Log *>(data);
    *log->open += std::to_string(length) + ":" + std::string(static_cast<char *>(bytes), length);
}
void log_record(int terminator, void *data) {
    Log *log = static_cast<Log *>(data);
    *log->done += *log->open + "|" + std::to_string(terminator) + "\n";
    log->open->clear();
}
void init_log(void *segment, void *result) {
    Log *log = static_cast<Log *>(segment);
    log->done = new std::string;
    log->open = new std::string;
    log->refuse = static_cast<Log *>(result)->refuse;
}
void release_log(void *segment) {
    Log *log = static_cast<Log *>(segment);
    delete log->done;
    delete log->open;
}
void clear_log(void *segment) {
    Log *log = static_cast<Log *>(segment);
    log->done->clear();
    log->open->clear();
}
int log_usable(const void *segment) {
    const Log *log = static_cast<const Log *>(segment);
    return log->refuse == 0 || std::hash<std::string>()(*log->done) % log->refuse != 0;
}
void take_log(void *result, void *segment) {
    Log *into = static_cast<Log *>(result);
    Log *later = static_cast<Log *>(segment);
    EXPECT_TRUE(into->open->empty()) << "a segment taken while a record was open";
    *into->done += *later->done;
    *into->open = *later->open;
}
const record_join kJoin = {init_log, release_log, nullptr,   log_usable,
                           take_log, log_field,   log_record};
const segment_kind kLog = {sizeof(Log), clear_log, nullptr, log_field, log_record, &kJoin, 0};

struct LogOutcome {
    int fed = 0;
    feed_ending end;
    std::string done, open;
};

std::string shown(const LogOutcome &o) {
    return "fed " + std::to_string(o.fed) + " stop " + std::to_string(o.end.stop_offset) +
           " status " + std::to_string(o.end.status) + " fini " + std::to_string(o.end.fini) +
           "\nrecords " + shown_bytes(o.done, 2000) + "\nopen " + shown_bytes(o.open);
}

bool same(const LogOutcome &a, const LogOutcome &b) {
    return a.fed == b.fed && a.done == b.done && a.open == b.open &&
           (a.fed != FEED_PARSE_FAILED ||
            (a.end.stop_offset == b.end.stop_offset && a.end.status == b.end.status)) &&
           (a.fed != FEED_END || (a.end.fini == b.end.fini && a.end.status == b.end.status));
}

LogOutcome whole_log(const std::string &bytes, const parse_settings &s) {
    LogOutcome o;
    std::string done, open;
    Log log{&o.done, &o.open, 0};
    csv_parser p;
    csv_init(&p, s.options);
    csv_set_delim(&p, s.delimiter);
    csv_set_quote(&p, s.quote);
    size_t used = csv_parse(&p, bytes.data(), bytes.size(), log_field, log_record, &log);
    if (used != bytes.size()) {
        o.fed = FEED_PARSE_FAILED;
        o.end.stop_offset = used;
        o.end.status = csv_error(&p);
    } else {
        o.end.fini = csv_fini(&p, log_field, log_record, &log);
        if (o.end.fini != 0) o.end.status = csv_error(&p);
    }
    csv_free(&p);
    return o;
}

LogOutcome chunked_log(int fd, off_t base, off_t size, const parse_settings &s,
                       const chunk_plan &plan, int refuse) {
    LogOutcome o;
    Log log{&o.done, &o.open, refuse};
    o.fed = feed_chunks(fd, base, size, s, kLog, &log, plan, nullptr, &o.end);
    return o;
}

TEST(ChunkFeedJoin, EveryRecordWholeAsInOneParse) {
    // Now and then some chunks cannot be used, and the rest is parsed alone from there.
    int cases = 0, refused = 0;
    for_random_cases([&](const RandomCase &c, int fd, const parse_settings &s) {
        LogOutcome want = whole_log(c.input, s);
        LogOutcome got = chunked_log(fd, static_cast<off_t>(c.before.size()),
                                     static_cast<off_t>(c.input.size()), s, c.plan, c.refuse);
        if (c.input.empty() || c.input.size() <= c.plan.chunk_size) {
            EXPECT_EQ(got.fed, CHUNKS_DECLINED);
            EXPECT_TRUE(got.done.empty());
            return;
        }
        cases++;
        refused += c.refuse != 0;
        ASSERT_TRUE(same(got, want)) << about(c, s) << " refuse " << c.refuse << "\nwant "
                                     << shown(want) << "\ngot  " << shown(got);
    });
    EXPECT_GT(cases, static_cast<int>(2 * kSeeds));
    EXPECT_GT(refused, cases / 10);
}

TEST(ChunkFeedJoin, ReadsAloneWhatTheWorkersCouldNotRead) {
    // Told the file is longer than it is, the workers' reads past its end come up short: the
    // rest is read on one thread, which finds the end where the file really ends.
    TempDir dir;
    std::string input;
    for (int i = 0; i < 300; i++) input += "a,\"b\nc\"," + std::to_string(i) + "\n";
    input += "last,\"open";
    dir.write("in.csv", input);
    int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    chunk_plan plan{4, 64, 32, 4, 1u << 20, 0};
    for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END}) {
        const parse_settings s{options, ',', '"'};
        LogOutcome want = whole_log(input, s);
        LogOutcome got = chunked_log(fd, 0, static_cast<off_t>(input.size()) + 1000, s, plan, 0);
        EXPECT_TRUE(same(got, want)) << "want " << shown(want) << "\ngot  " << shown(got);
    }
    close(fd);
}

TEST(ChunkFeedJoin, OneQuotedFieldOverManyChunksIsFinishedByTheParserThatBeganIt) {
    // No carry limit with a join: the record is held by the one parser that began it.
    TempDir dir;
    chunk_plan plan{4, 4096, 1000, 64, 64u << 10, 0};
    for (const char *end : {"\"\nc,d\n", "", "\"x"}) {
        std::string input = "a,b\n\"" + std::string(80u << 10, '\n') + end;
        dir.write("in.csv", input);
        int fd = open(dir.file("in.csv").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END}) {
            const parse_settings s{options, ',', '"'};
            LogOutcome want = whole_log(input, s);
            LogOutcome got = chunked_log(fd, 0, static_cast<off_t>(input.size()), s, plan, 0);
            EXPECT_TRUE(same(got, want)) << "end " << end << " options " << int(options);
        }
        close(fd);
    }
}

}  // namespace
