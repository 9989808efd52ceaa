// Private to the library: the magic bytes that tell a compressed format, and nothing else.
#ifndef FIELDWICK_DECODE_FORMAT_SNIFF_H
#define FIELDWICK_DECODE_FORMAT_SNIFF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Enough bytes to tell every format (CSV_SNIFF_BYTES of fieldwick.h).
#define SNIFF_BYTES 10

// The CSV_FORMAT_* that the first len bytes of an input tell; CSV_FORMAT_PLAIN for too few.
int sniff_format(const unsigned char *p, size_t len);

int is_gzip_member(const unsigned char *p, size_t len);
int is_zstd_frame(const unsigned char *p, size_t len);
int is_zstd_skippable(const unsigned char *p, size_t len);
int is_xz_stream(const unsigned char *p, size_t len);
// "BZh", a block size digit, then a block or the end-of-stream marker: the four letters alone
// could start a line of text.
int is_bzip2_stream(const unsigned char *p, size_t len);

inline uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#ifdef __cplusplus
}
#endif

#endif
