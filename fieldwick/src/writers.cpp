// Writers of one field in quoted form: the quote byte, the bytes with every quote byte doubled,
// the quote byte. Every field is quoted; nothing else is escaped.
#include <cstdint>
#include <cstdio>

#include "fieldwick.h"

#if defined(__unix__) || defined(__APPLE__)
#define lock_stream flockfile
#define unlock_stream funlockfile
#define put_byte putc_unlocked
#else
#define lock_stream(fp) ((void)0)
#define unlock_stream(fp) ((void)0)
#define put_byte fputc
#endif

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
    // The stream is locked once for the whole field rather than once per byte, which also keeps
    // the field in one piece when threads share the stream. Each byte still goes out on its own,
    // as its unsigned value, so 0xFF is never taken for EOF and the first failing write ends it.
    lock_stream(fp);
    int result = 0;
    if (put_byte(quote, fp) == EOF) result = EOF;
    for (size_t i = 0; result == 0 && i < src_size; ++i) {
        if ((in[i] == quote && put_byte(quote, fp) == EOF) || put_byte(in[i], fp) == EOF)
            result = EOF;
    }
    if (result == 0 && put_byte(quote, fp) == EOF) result = EOF;
    unlock_stream(fp);
    return result;
}

int csv_fwrite(FILE *fp, const void *src, size_t src_size) {
    return csv_fwrite2(fp, src, src_size, 0x22);
}

}  // extern "C"
