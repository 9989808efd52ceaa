// Rewrites CSV with another delimiter, quoting a field only where the new delimiter (or the
// quote byte, a line end, a space or tab at either end) makes it necessary.
//
//   redelimit FROM TO [FILE]      e.g. redelimit , ';' data.csv    or    redelimit , '\t'
//
// The input is read strictly: malformed CSV is refused with the line it failed on, rather
// than turned into something else. Output goes to standard output; the exit status is 1 if the
// input could not be read or the output not written.
#include <cstdio>
#include <cstring>

#include "fieldwick.hpp"

namespace {

// A delimiter argument: one byte, or \t for a tab.
int delimiter(const char *arg) {
    if (std::strcmp(arg, "\\t") == 0) return '\t';
    return std::strlen(arg) == 1 ? static_cast<unsigned char>(arg[0]) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const int from = argc >= 3 ? delimiter(argv[1]) : -1;
    const int to = argc >= 3 ? delimiter(argv[2]) : -1;
    if (argc < 3 || argc > 4 || from < 0 || to < 0) {
        std::fprintf(stderr, "usage: %s FROM TO [FILE]\n", argv[0]);
        return 2;
    }
    if (!fieldwick::writer::supports(static_cast<unsigned char>(to), '"')) {
        std::fprintf(stderr, "%s: cannot write with that delimiter\n", argv[0]);
        return 2;
    }
    std::FILE *in = argc == 4 ? std::fopen(argv[3], "rb") : stdin;
    if (!in) {
        std::perror(argv[3]);
        return 1;
    }

    fieldwick::options rules;  // strict, and spaces are data, as the output keeps them
    rules.delimiter = static_cast<unsigned char>(from);
    fieldwick::reader csv(in, rules);
    fieldwick::writer out(stdout, fieldwick::quote_style::as_needed,
                          static_cast<unsigned char>(to));
    fieldwick::record rec;
    while (csv.read(rec)) {
        if (out.record(rec) != 0) break;
    }
    const int written = out.flush();
    if (const fieldwick::error &e = csv.error()) {
        std::fprintf(stderr, "%s: line %llu: %s\n", argc == 4 ? argv[3] : "-",
                     static_cast<unsigned long long>(e.line), e.message());
        return 1;
    }
    if (written != 0) {
        std::fprintf(stderr, "write: %s\n", out.error().message());
        return 1;
    }
    return 0;
}
