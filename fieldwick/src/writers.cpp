// Writers of one field in quoted form: the quote byte, the bytes with every quote byte doubled,
// the quote byte. Every field is quoted; nothing else is escaped.
#include <cstdint>
#include <cstdio>

#include "fieldwick.h"

extern "C" {

size_t csv_write2(void *dest, size_t dest_size, const void *src, size_t src_size,
                  unsigned char quote) {
    if (!src) return 0;
    unsigned char *out = static_cast<unsigned char *>(dest);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    if (!out) dest_size = 0;
    size_t count = 0;
    // Stores the byte while it fits and counts it; the count saturates instead of wrapping.
    auto put = [&](unsigned char c) {
        if (count < dest_size) out[count] = c;
        if (count != SIZE_MAX) ++count;
    };
    put(quote);
    for (size_t i = 0; i < src_size; ++i) {
        if (in[i] == quote) put(quote);
        put(in[i]);
    }
    put(quote);
    return count;
}

size_t csv_write(void *dest, size_t dest_size, const void *src, size_t src_size) {
    return csv_write2(dest, dest_size, src, src_size, 0x22);
}

int csv_fwrite2(FILE *fp, const void *src, size_t src_size, unsigned char quote) {
    if (!fp || !src) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(src);
    if (fputc(quote, fp) == EOF) return EOF;
    for (size_t i = 0; i < src_size; ++i) {
        if (in[i] == quote && fputc(quote, fp) == EOF) return EOF;
        if (fputc(in[i], fp) == EOF) return EOF;
    }
    if (fputc(quote, fp) == EOF) return EOF;
    return 0;
}

int csv_fwrite(FILE *fp, const void *src, size_t src_size) {
    return csv_fwrite2(fp, src, src_size, 0x22);
}

}  // extern "C"
