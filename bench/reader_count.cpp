// Counts the records and fields of each input through fieldwick::reader, the way the Rust peer
// csvcount does with read_byte_record: the sum of size() over every record. With --c it counts
// them through csv_parse and two counting callbacks instead, on the same 64 KiB reads: the
// floor under the reader, what the parser alone costs. The reader reads with the default
// fieldwick::options (strict, spaces kept, as the crate keeps them); --trim reads with trim on,
// the rules under which the parser's fast walk runs.
//
//   reader_count [-d DELIM] [--c | --trim] FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fieldwick.hpp"

namespace {

struct Counts {
    unsigned long long records = 0, fields = 0;
};

void count_field(void *, size_t, void *data) { ++static_cast<Counts *>(data)->fields; }
void count_record(int, void *data) { ++static_cast<Counts *>(data)->records; }

// Returns 0, or 1 after telling of a failure.
int count_with_reader(int fd, const fieldwick::options &o, const char *name, Counts &c) {
    fieldwick::reader in(fd, o);
    fieldwick::record rec;
    while (in.read(rec)) {
        ++c.records;
        c.fields += rec.size();
    }
    if (!in.error()) return 0;
    std::fprintf(stderr, "%s: line %llu: %s\n", name,
                 static_cast<unsigned long long>(in.error().line), in.error().message());
    return 1;
}

int count_with_parser(int fd, unsigned char delim, const char *name, Counts &c) {
    static unsigned char block[64 * 1024];
    csv_parser p;
    csv_init(&p, 0);
    csv_set_delim(&p, delim);
    int status = 0;
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            std::perror(name);
            status = 1;
            break;
        }
        if (got == 0) {
            if (csv_fini(&p, count_field, count_record, &c) != 0) status = 1;
            break;
        }
        const size_t n = static_cast<size_t>(got);
        if (csv_parse(&p, block, n, count_field, count_record, &c) != n) {
            status = 1;
            break;
        }
    }
    if (status && csv_error(&p) != CSV_STATUS_OK)
        std::fprintf(stderr, "%s: %s\n", name, csv_strerror(csv_error(&p)));
    csv_free(&p);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    fieldwick::options o;
    bool bare = false;
    int status = 0, first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "-d") == 0 && first + 1 < argc) {
            const char *d = argv[++first];
            o.delimiter = std::strcmp(d, "\\t") == 0 ? '\t' : static_cast<unsigned char>(d[0]);
        } else if (std::strcmp(argv[first], "--c") == 0) {
            bare = true;
        } else if (std::strcmp(argv[first], "--trim") == 0) {
            o.trim = true;
        } else {
            break;
        }
    }
    for (int i = first; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            std::perror(argv[i]);
            status = 1;
            continue;
        }
        Counts c;
        if ((bare ? count_with_parser(fd, o.delimiter, argv[i], c)
                  : count_with_reader(fd, o, argv[i], c)) != 0)
            status = 1;
        close(fd);
        std::printf("%8llu %8llu %s\n", c.records, c.fields, argv[i]);
    }
    return status;
}
