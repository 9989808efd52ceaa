// column_sum.c again in C++, with a strict check: adds up the column named NAME, and on
// malformed CSV says at which byte of the input it failed.
//
//   column_sum_cpp NAME [FILE]
//
// Built with CMake: find_package(fieldwick CONFIG REQUIRED) and fieldwick::fieldwick (see
// CMakeLists.txt beside this file).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s NAME [FILE]\n", argv[0]);
        return 2;
    }
    std::FILE *in = argc == 3 ? std::fopen(argv[2], "rb") : stdin;
    if (!in) {
        std::perror(argv[2]);
        return 1;
    }
    const char *source = argc == 3 ? argv[2] : "-";

    // CSV_OPT_STRICT refuses malformed quoting; CSV_OPT_STRICT_END also an input that ends
    // inside a quoted field.
    fieldwick::reader csv(in, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
    if (!csv.read_header()) {
        if (csv.status() != CSV_STATUS_OK)
            std::fprintf(stderr, "%s: byte %llu: %s\n", source,
                         static_cast<unsigned long long>(csv.error_offset()), csv.message());
        else
            std::fprintf(stderr, "%s: no header\n", source);
        return 1;
    }
    const std::ptrdiff_t column = csv.index_of(argv[1]);
    if (column < 0) {
        std::fprintf(stderr, "%s: no column named \"%s\"\n", source, argv[1]);
        return 1;
    }

    double total = 0;
    fieldwick::record rec;
    while (csv.read(rec)) {
        if (static_cast<std::size_t>(column) >= rec.size()) {
            std::fprintf(stderr, "%s: line %llu: no field %td\n", source,
                         static_cast<unsigned long long>(rec.line()), column + 1);
            return 1;
        }
        const std::string value(rec[column]);
        char *end;
        errno = 0;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || end != value.c_str() + value.size() || errno == ERANGE) {
            std::fprintf(stderr, "%s: line %llu: \"%s\" is not a number\n", source,
                         static_cast<unsigned long long>(rec.line()), value.c_str());
            return 1;
        }
        total += v;
    }
    if (csv.status() != CSV_STATUS_OK) {
        std::fprintf(stderr, "%s: byte %llu: %s\n", source,
                     static_cast<unsigned long long>(csv.error_offset()), csv.message());
        return 1;
    }
    std::printf("%.15g\n", total);
    return 0;
}
