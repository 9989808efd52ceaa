// csv_parse_range: the records that start in one range of a file, parsed alone.
//
// Design note.
//  1. The range's bytes go to csv_parse as they are; where the parser does not stand at a record
//     start at the range's end, the record open there is read on to its end and no further.
//  2. Past the range, bytes go to the parser up to each terminator byte at most, so that the
//     first record start after the range is met exactly.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "fieldwick.h"

namespace {

const size_t PIECE_SIZE = 64u << 10;

bool is_terminator(const csv_parser *p, unsigned char c) {
    return p->term_func != nullptr ? p->term_func(c) != 0 : (c == '\r' || c == '\n');
}

}  // namespace

extern "C" int csv_parse_range(int fd, csv_byte_range range, csv_parser *p, csv_field_callback cb1,
                               csv_record_callback cb2, void *data) {
    if (p == nullptr || range.end < range.begin) {
        errno = EINVAL;
        return -1;
    }
    unsigned char *buf = static_cast<unsigned char *>(malloc(PIECE_SIZE));
    if (buf == nullptr) return -1;
    int result = 0;
    uint64_t pos = range.begin;
    for (;;) {
        const bool past = pos >= range.end;
        if (past && csv_at_record_start(p)) break;
        size_t want = past || range.end - pos > PIECE_SIZE ? PIECE_SIZE
                                                           : static_cast<size_t>(range.end - pos);
        ssize_t got = pread(fd, buf, want, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = -1;
            break;
        }
        if (got == 0) break;  // the end of the file
        size_t n = static_cast<size_t>(got);
        if (past) {
            // Item 2.
            size_t cut = 0;
            while (cut < n && !is_terminator(p, buf[cut])) cut++;
            n = cut < n ? cut + 1 : n;
        }
        if (csv_parse(p, buf, n, cb1, cb2, data) != n) {
            result = -1;
            break;
        }
        pos += n;
    }
    free(buf);
    if (result == 0 && csv_fini(p, cb1, cb2, data) != 0) result = -1;
    return result;
}
