// Parses one file in pieces (1024 bytes unless --piece says otherwise), and prints what it counted:
// with counting callbacks (what rowtally asks of the library) or, with --strict, strict options
// and no callbacks (what rowlint asks). The input is read whole before the first piece, so that
// under an instruction counter only the parse is between the marks. With --time N it parses
// the input N times and prints the best rate instead, in MB/s (2^20 bytes).
//
//   parse_file FILE [--strict] [--time N] [--piece BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fieldwick.h"

namespace {

unsigned long fields, records;
void count_field(void *, size_t, void *) { ++fields; }
void count_record(int, void *) { ++records; }

// One parse of the whole input; 0 when it was well-formed (strict) or went through.
size_t piece = 1024;

int parse_all(const std::vector<unsigned char> &in, bool strict) {
    csv_parser p;
    if (csv_init(&p, strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0) != 0) return 1;
    const csv_field_callback cb1 = strict ? nullptr : count_field;
    const csv_record_callback cb2 = strict ? nullptr : count_record;
    int status = 0;
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = in.size() - at < piece ? in.size() - at : piece;
        if (csv_parse(&p, in.data() + at, n, cb1, cb2, nullptr) != n) {
            status = 1;
            break;
        }
    }
    if (status == 0 && csv_fini(&p, cb1, cb2, nullptr) != 0) status = 1;
    csv_free(&p);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    bool strict = false, ok = true;
    long times = 0;
    const char *path = nullptr;
    for (int k = 1; k < argc && ok; ++k) {
        if (std::strcmp(argv[k], "--strict") == 0)
            strict = true;
        else if (std::strcmp(argv[k], "--time") == 0 && k + 1 < argc)
            ok = (times = std::strtol(argv[++k], nullptr, 10)) > 0;
        else if (std::strcmp(argv[k], "--piece") == 0 && k + 1 < argc)
            ok = (piece = std::strtoul(argv[++k], nullptr, 10)) > 0;
        else if (!path && argv[k][0] != '-')
            path = argv[k];
        else
            ok = false;
    }
    if (!ok || !path) {
        std::fprintf(stderr, "usage: parse_file FILE [--strict] [--time N] [--piece BYTES]\n");
        return 2;
    }
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> in;
    unsigned char block[1 << 16];
    for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;)
        in.insert(in.end(), block, block + got);
    std::fclose(f);

    if (times > 0) {
        // The best of the runs: the machine's other work only ever adds time.
        double best = 0;
        for (long r = 0; r < times; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            if (parse_all(in, strict) != 0 && !strict) return 1;
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
            if (r == 0 || t.count() < best) best = t.count();
        }
        std::printf("%.1f\n", static_cast<double>(in.size()) / (1 << 20) / best);
        return 0;
    }
    const int status = parse_all(in, strict);
    if (strict)
        std::printf("%s\n", status ? "malformed" : "well-formed");
    else
        std::printf("%lu records, %lu fields%s\n", records, fields,
                    status ? ", then an error" : "");
    return status;
}
