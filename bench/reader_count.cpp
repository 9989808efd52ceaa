// Counts the records and fields of each input through fieldwick::reader, the way the Rust peer
// csvcount does with read_byte_record: the sum of size() over every record.
//
//   reader_count [-d DELIM] FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    unsigned char delim = ',';
    int status = 0, first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-d") == 0) {
        delim = std::strcmp(argv[2], "\\t") == 0 ? '\t' : static_cast<unsigned char>(argv[2][0]);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            std::perror(argv[i]);
            status = 1;
            continue;
        }
        fieldwick::reader in(fd);
        in.set_delim(delim);
        unsigned long long records = 0, fields = 0;
        for (const fieldwick::record &rec : in) {
            ++records;
            fields += rec.size();
        }
        if (in.status() != CSV_STATUS_OK) {
            std::fprintf(stderr, "%s: byte %llu: %s\n", argv[i],
                         static_cast<unsigned long long>(in.error_offset()), in.message());
            status = 1;
        }
        close(fd);
        std::printf("%8llu %8llu %s\n", records, fields, argv[i]);
    }
    return status;
}
