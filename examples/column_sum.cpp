// column_sum.c again in C++: adds up the column named NAME. The reader's defaults check the
// input strictly, and a failure, in the CSV or in a number, says on which line and in which
// field it happened.
//
//   column_sum_cpp NAME [FILE]
//
// Built with CMake: find_package(fieldwick CONFIG REQUIRED) and fieldwick::fieldwick (see
// CMakeLists.txt beside this file).
#include <cstdio>
#include <stdexcept>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s NAME [FILE]\n", argv[0]);
        return 2;
    }
    const char *source = argc == 3 ? argv[2] : "-";
    // Strict, as by default; and spaces around fields dropped, since numbers are often padded
    // (" 2952301"), which would not convert. A reader owns a file it opens; standard input
    // stays open.
    fieldwick::options rules;
    rules.trim = true;
    fieldwick::reader csv =
        argc == 3 ? fieldwick::reader::open(argv[2], rules) : fieldwick::reader(stdin, rules);
    try {
        if (!csv.read_header()) {
            if (csv.error())
                std::fprintf(stderr, "%s: %s\n", source, csv.error().message());
            else
                std::fprintf(stderr, "%s: no header\n", source);
            return 1;
        }
        if (csv.index_of(argv[1]) < 0) {
            std::fprintf(stderr, "%s: no column named \"%s\"\n", source, argv[1]);
            return 1;
        }
        double total = 0;
        for (const fieldwick::record &rec : csv) total += rec.get<double>(argv[1]);
        std::printf("%.15g\n", total);
        return 0;
    } catch (const fieldwick::parse_error &e) {  // malformed CSV, or a field not a number
        std::fprintf(stderr, "%s: %s\n", source, e.what());
    } catch (const std::out_of_range &) {  // a record too short for the column
        std::fprintf(stderr, "%s: a record has no field \"%s\"\n", source, argv[1]);
    }
    return 1;
}
