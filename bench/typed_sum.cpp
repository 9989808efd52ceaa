// Adds up one column, found by its header name, through fieldwick::reader and get<double>, the
// way the Rust peer csvsum does with serde: prints the sum and the records summed. The name is
// looked up once, as serde maps the header to the struct's fields once.
//
//   typed_sum FILE NAME
#include <cstdio>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: typed_sum FILE NAME\n");
        return 2;
    }
    fieldwick::reader in = fieldwick::reader::open(argv[1]);
    double total = 0;
    unsigned long long records = 0;
    try {
        const std::ptrdiff_t column = in.read_header() ? in.index_of(argv[2]) : -1;
        if (column < 0) {
            std::fprintf(stderr, "%s: no column %s\n", argv[1], argv[2]);
            return 1;
        }
        for (const fieldwick::record &rec : in) {
            total += rec.get<double>(static_cast<std::size_t>(column));
            ++records;
        }
    } catch (const fieldwick::parse_error &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    std::printf("%.17g %llu\n", total, records);
    return 0;
}
