// fieldwick::count on one file, for timing against rowtally on the same file: prints the
// records and fields as rowtally does.
//
//   count_path FILE [THREADS]   (THREADS 0 or none: every CPU)
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
        return 2;
    }
    const unsigned threads =
        argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    try {
        fieldwick::options loose;
        loose.strict = false;  // as rowtally reads
        const fieldwick::counts c = fieldwick::count(argv[1], loose, threads);
        std::printf("%8llu %8llu %s\n", static_cast<unsigned long long>(c.records),
                    static_cast<unsigned long long>(c.fields), argv[1]);
        return c.status == 0 ? 0 : 1;
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
