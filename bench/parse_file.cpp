// Parses one file the way the programs do, in 1024-byte pieces, and prints what it counted:
// with counting callbacks (what rowtally asks of the library) or, with --strict, strict options
// and no callbacks (what rowlint asks). The input is read whole before the first piece, so that
// under an instruction counter only the parse is between the marks.
//
//   parse_file FILE [--strict]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fieldwick.h"

namespace {

unsigned long fields, records;
void count_field(void *, size_t, void *) { ++fields; }
void count_record(int, void *) { ++records; }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--strict") != 0)) {
        std::fprintf(stderr, "usage: parse_file FILE [--strict]\n");
        return 2;
    }
    const bool strict = argc == 3;
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> in;
    unsigned char block[1 << 16];
    for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;)
        in.insert(in.end(), block, block + got);
    std::fclose(f);

    csv_parser p;
    if (csv_init(&p, strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0) != 0) return 1;
    const csv_field_callback cb1 = strict ? nullptr : count_field;
    const csv_record_callback cb2 = strict ? nullptr : count_record;
    int status = 0;
    for (size_t at = 0; at < in.size(); at += 1024) {
        const size_t n = in.size() - at < 1024 ? in.size() - at : 1024;
        if (csv_parse(&p, in.data() + at, n, cb1, cb2, nullptr) != n) {
            status = 1;
            break;
        }
    }
    if (status == 0 && csv_fini(&p, cb1, cb2, nullptr) != 0) status = 1;
    csv_free(&p);
    if (strict)
        std::printf("%s\n", status ? "malformed" : "well-formed");
    else
        std::printf("%lu records, %lu fields%s\n", records, fields, status ? ", then an error" : "");
    return status;
}
