// Magic bytes. See format_sniff.h.
#include <string.h>

#include "fieldwick.h"
#include "format_sniff.h"

namespace {

const unsigned char gzip_magic[] = {0x1f, 0x8b, 0x08};
const unsigned char xz_magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
const unsigned char bzip2_block[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
const unsigned char bzip2_end[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

}  // namespace

int is_gzip_member(const unsigned char *p, size_t len) {
    return len >= sizeof gzip_magic && memcmp(p, gzip_magic, sizeof gzip_magic) == 0;
}

// The length test must come first, as le32 reads four bytes. Little-endian, the input starts 28 B5
// 2F FD.
int is_zstd_frame(const unsigned char *p, size_t len) { return len >= 4 && le32(p) == 0xFD2FB528u; }

// The mask drops the low four bits, so the sixteen values 0x184D2A50 to 0x184D2A5F all match.
int is_zstd_skippable(const unsigned char *p, size_t len) {
    return len >= 4 && (le32(p) & 0xFFFFFFF0u) == 0x184D2A50u;
}

int is_xz_stream(const unsigned char *p, size_t len) {
    return len >= sizeof xz_magic && memcmp(p, xz_magic, sizeof xz_magic) == 0;
}

// An empty stream has no block and goes straight to the end marker, hence the second comparison.
int is_bzip2_stream(const unsigned char *p, size_t len) {
    return len >= 10 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
           (memcmp(p + 4, bzip2_block, 6) == 0 || memcmp(p + 4, bzip2_end, 6) == 0);
}

// The formats differ in their first byte, so the order of the tests does not matter. Input cut
// inside its magic counts as plain, as does text such as "BZh9 and more".
int sniff_format(const unsigned char *p, size_t len) {
    if (is_gzip_member(p, len)) return CSV_FORMAT_GZIP;
    if (is_zstd_frame(p, len) || is_zstd_skippable(p, len)) return CSV_FORMAT_ZSTD;
    if (is_xz_stream(p, len)) return CSV_FORMAT_XZ;
    if (is_bzip2_stream(p, len)) return CSV_FORMAT_BZIP2;
    return CSV_FORMAT_PLAIN;
}
