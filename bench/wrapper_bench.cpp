// The C++ interface against the C calls it wraps: the same buffer, the same 1024-byte pieces and
// the same work per callback (count the fields and records, add up the field lengths). The two
// should be within a few percent of each other: the wrapper's callables are reached through one
// static trampoline per callable type, as a C caller reaches its own callbacks.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBRINDLE_BENCH=ON
//   cmake --build build-bench --target wrapper_bench && build-bench/bin/wrapper_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fieldwick.hpp"

namespace {

struct Tally {
    unsigned long fields = 0, records = 0, bytes = 0;
};

std::string make_input() {
    std::string out;
    for (int i = 0; out.size() < (8u << 20); ++i) {
        const std::string n = std::to_string(i);
        out += n + ",plain_value_" + n + ",\"quoted, with \"\"quotes\"\"\",12345.678,x\n";
    }
    return out;
}

const std::string &input() {
    static const std::string text = make_input();
    return text;
}

void c_field(void *, size_t length, void *data) {
    Tally *t = static_cast<Tally *>(data);
    ++t->fields;
    t->bytes += length;
}
void c_record(int, void *data) { ++static_cast<Tally *>(data)->records; }

void BM_c_calls(benchmark::State &state) {
    const std::string &in = input();
    for (auto _ : state) {
        Tally t;
        csv_parser p;
        csv_init(&p, 0);
        for (size_t at = 0; at < in.size(); at += 1024)
            csv_parse(&p, in.data() + at, std::min<size_t>(1024, in.size() - at), c_field, c_record,
                      &t);
        csv_fini(&p, c_field, c_record, &t);
        csv_free(&p);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_wrapper(benchmark::State &state) {
    const std::string_view in = input();
    for (auto _ : state) {
        Tally t;
        auto on_field = [&t](std::string_view f) {
            ++t.fields;
            t.bytes += f.size();
        };
        auto on_record = [&t](int) { ++t.records; };
        fieldwick::parser p;
        for (size_t at = 0; at < in.size(); at += 1024)
            p.parse(in.substr(at, 1024), on_field, on_record);
        p.finish(on_field, on_record);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_c_calls);
BENCHMARK(BM_wrapper);

}  // namespace

BENCHMARK_MAIN();
