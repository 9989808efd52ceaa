// Parser throughput: csv_parse against the bytewise reference engine on inputs of different
// shapes, fed in the 1024-byte chunks the programs use.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBRINDLE_BENCH=ON
//   cmake --build build-bench --target parse_bench && build-bench/bin/parse_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bytewise.h"
#include "fieldwick.h"

namespace {

using parse_fn = size_t (*)(csv_parser *, const void *, size_t, csv_field_callback,
                            csv_record_callback, void *);

unsigned long fields, records;
void on_field(void *, size_t, void *) { ++fields; }
void on_record(int, void *) { ++records; }

std::string make_input(int shape) {
    std::string out;
    for (int i = 0; out.size() < (8u << 20); ++i) {
        std::string n = std::to_string(i);
        switch (shape) {
            case 0: out += n + ",plain_value_" + n + ",another_plain_field,12345.678\n"; break;
            case 1: out += "\"" + n + "\",\"quoted, with a comma\",\"and \"\"quotes\"\"\",\"x\"\n"; break;
            default: out += n + ",a,b,c,d,e,f,g,h,i,j\r\n"; break;
        }
    }
    return out;
}

void run(benchmark::State &state, parse_fn parse) {
    const std::string input = make_input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        csv_parser p;
        csv_init(&p, 0);
        for (size_t at = 0; at < input.size(); at += 1024) {
            size_t n = std::min<size_t>(1024, input.size() - at);
            parse(&p, input.data() + at, n, on_field, on_record, nullptr);
        }
        csv_fini(&p, on_field, on_record, nullptr);
        csv_free(&p);
    }
    benchmark::DoNotOptimize(fields);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_csv_parse(benchmark::State &state) { run(state, csv_parse); }
void BM_csv_parse_bytewise(benchmark::State &state) { run(state, csv_parse_bytewise); }

// 0: plain fields, 1: quoted fields with doubled quotes, 2: short fields and CRLF.
BENCHMARK(BM_csv_parse)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_csv_parse_bytewise)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
