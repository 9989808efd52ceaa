// Parser and writer throughput on inputs of every shape, fed in the 1024-byte pieces the
// programs hand the parser.
//   parse_count      csv_parse, options 0, callbacks that only count (what rowtally does)
//   parse_count_64k  the same in 64 KiB pieces: what the per-call work of 1024-byte pieces costs
//   parse_none_64k   csv_parse, options 0, null callbacks, 64 KiB pieces: a delivery unseen
//   parse_strict     csv_parse, CSV_OPT_STRICT | CSV_OPT_STRICT_END, null callbacks (rowlint)
//   bytewise_count   the byte-at-a-time reference engine, counting as parse_count
//   write2, fwrite2  the quoting writers on the fields of the mixed shape
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBRINDLE_BENCH=ON
//   cmake --build build-bench --target parse_bench && build-bench/bin/parse_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_shapes.h"
#include "bytewise.h"
#include "fieldwick.h"

namespace {

using parse_fn = size_t (*)(csv_parser *, const void *, size_t, csv_field_callback,
                            csv_record_callback, void *);

const size_t kInputBytes = 8u << 20;
const size_t kChunk = 1024;
const size_t kLargeChunk = 64 * 1024;

struct Counts {
    unsigned long fields = 0, records = 0;
};
// Both callbacks reach the Counts through the data pointer and ignore the content, so the time
// stays close to parsing plus the calls.
void count_field(void *, size_t, void *data) { ++static_cast<Counts *>(data)->fields; }
void count_record(int, void *data) { ++static_cast<Counts *>(data)->records; }

// Makes a shape's text on first use and keeps it for later benchmarks. Callers fetch it before
// their timed loop, which keeps generation out of the measurement. The vector has its full size
// from the start, so returned references stay valid; shape must lie in 0 to SHAPE_COUNT - 1.
const std::string &input(int shape) {
    static std::vector<std::string> made(SHAPE_COUNT);
    if (made[shape].empty()) made[shape] = make_shape(shape, kInputBytes);
    return made[shape];
}

// Feeds one shape to parse in pieces of chunk bytes, with a new parser for each pass, so init,
// fini and free are timed too. Any function with the signature of csv_parse fits, which lets the
// reference engine run under the same loop.
void run_parse(benchmark::State &state, parse_fn parse, unsigned char opts, bool count,
               size_t chunk = kChunk) {
    const int shape = static_cast<int>(state.range(0));
    const std::string &in = input(shape);
    Counts counts;
    for (auto _ : state) {
        // Starting each pass from zero makes the records counter the count of one pass, however
        // many iterations the library chooses.
        counts = Counts();
        csv_parser p;
        csv_init(&p, opts);
        csv_field_callback cb1 = count ? count_field : nullptr;
        csv_record_callback cb2 = count ? count_record : nullptr;
        for (size_t at = 0; at < in.size(); at += chunk) {
            // The last piece may be short: an input of 8388700 bytes gives 8192 full pieces of
            // 1024 and then one of 92.
            const size_t n = std::min(chunk, in.size() - at);
            // A return other than n means the parser did not take the whole piece, so the rate
            // would not stand for the full input.
            if (parse(&p, in.data() + at, n, cb1, cb2, &counts) != n) state.SkipWithError("parse");
        }
        if (csv_fini(&p, cb1, cb2, &counts) != 0) state.SkipWithError("fini");
        csv_free(&p);
        benchmark::DoNotOptimize(counts);
    }
    state.SetLabel(shape_name(shape));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    // Without callbacks the counts stay at zero, so no counter is shown.
    if (count) state.counters["records"] = static_cast<double>(counts.records);
}

void BM_parse_count(benchmark::State &state) { run_parse(state, csv_parse, 0, true); }
void BM_parse_strict(benchmark::State &state) {
    run_parse(state, csv_parse, CSV_OPT_STRICT | CSV_OPT_STRICT_END, false);
}
void BM_bytewise_count(benchmark::State &state) { run_parse(state, csv_parse_bytewise, 0, true); }
void BM_parse_count_64k(benchmark::State &state) {
    run_parse(state, csv_parse, 0, true, kLargeChunk);
}
void BM_parse_none_64k(benchmark::State &state) {
    run_parse(state, csv_parse, 0, false, kLargeChunk);
}

// csv_count in the programs' read blocks: what rowtally costs, parsing alone.
void BM_count_64k(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0));
    const std::string &in = input(shape);
    // The library fills this struct directly, with no callback passed; that is what sets this run
    // apart from BM_parse_count_64k.
    csv_counts counts{0, 0};
    for (auto _ : state) {
        counts = csv_counts{0, 0};
        csv_parser p;
        csv_init(&p, 0);
        for (size_t at = 0; at < in.size(); at += kLargeChunk) {
            const size_t n = std::min(kLargeChunk, in.size() - at);
            if (csv_count(&p, in.data() + at, n, &counts) != n) state.SkipWithError("count");
        }
        if (csv_fini_count(&p, &counts) != 0) state.SkipWithError("fini");
        csv_free(&p);
        benchmark::DoNotOptimize(counts);
    }
    state.SetLabel(shape_name(shape));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["records"] = static_cast<double>(counts.records);
}

// DenseRange includes both ends, so each benchmark runs once per shape, and state.range(0) is the
// shape number. A shape added before SHAPE_COUNT is picked up here by itself.
BENCHMARK(BM_parse_count)->DenseRange(0, SHAPE_COUNT - 1);
BENCHMARK(BM_parse_strict)->DenseRange(0, SHAPE_COUNT - 1);
BENCHMARK(BM_bytewise_count)->DenseRange(0, SHAPE_COUNT - 1);
BENCHMARK(BM_parse_count_64k)->DenseRange(0, SHAPE_COUNT - 1);
BENCHMARK(BM_parse_none_64k)->DenseRange(0, SHAPE_COUNT - 1);
BENCHMARK(BM_count_64k)->DenseRange(0, SHAPE_COUNT - 1);

// The fields of the mixed shape, as the writers' input.
struct Fields {
    // Field contents back to back, with no separators.
    std::string bytes;
    // End offset of each field in bytes; a field starts where the one before it ended. Fields "7",
    // "" and "ab" give bytes "7ab" and ends 1, 1, 3. Offsets stay right when bytes reallocates, as
    // pointers would not.
    std::vector<size_t> ends;
};
void collect(void *field, size_t len, void *data) {
    Fields *f = static_cast<Fields *>(data);
    f->bytes.append(static_cast<const char *>(field), len);
    f->ends.push_back(f->bytes.size());
}
// Parses the mixed input once and keeps the result, with an empty ends as the sign that it is
// still to be done. No record callback is given, so record boundaries are lost and the writers see
// one long run of fields.
const Fields &writer_fields() {
    static Fields f;
    if (f.ends.empty()) {
        const std::string &in = input(SHAPE_MIXED);
        csv_parser p;
        csv_init(&p, 0);
        csv_parse(&p, in.data(), in.size(), collect, nullptr, &f);
        csv_fini(&p, collect, nullptr, &f);
        csv_free(&p);
    }
    return f;
}

void BM_csv_write2(benchmark::State &state) {
    const Fields &f = writer_fields();
    // Room for the worst case: every byte a quote that gets doubled, plus two enclosing quotes per
    // field. The field a"b has 3 bytes and is written as 6, within its share of 2 * 3 + 2 = 8.
    std::vector<unsigned char> out(2 * f.bytes.size() + 2 * f.ends.size() + 2);
    size_t total = 0;
    for (auto _ : state) {
        size_t at = 0, start = 0;
        for (size_t end : f.ends) {
            at += csv_write2(out.data() + at, out.size() - at, f.bytes.data() + start, end - start,
                             '"');
            start = end;
        }
        total = at;
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts field bytes read, not the larger quoted output, which out_bytes reports for
    // one pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
    state.counters["out_bytes"] = static_cast<double>(total);
}

void BM_csv_fwrite2(benchmark::State &state) {
    const Fields &f = writer_fields();
    // The null device discards the data, so the time is that of quoting and stdio rather than of a
    // disk.
    FILE *fp = std::fopen("/dev/null", "wb");
    if (!fp) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    // Static, because the buffer must outlive the stream's use of it; setvbuf has to come before
    // the first write.
    static char stream_buf[1 << 16];
    std::setvbuf(fp, stream_buf, _IOFBF, sizeof stream_buf);
    for (auto _ : state) {
        size_t start = 0;
        for (size_t end : f.ends) {
            if (csv_fwrite2(fp, f.bytes.data() + start, end - start, '"') != 0)
                state.SkipWithError("write");
            start = end;
        }
    }
    std::fclose(fp);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// No range here: the writers take their fields from the mixed shape alone.
BENCHMARK(BM_csv_write2);
BENCHMARK(BM_csv_fwrite2);

}  // namespace

BENCHMARK_MAIN();
