// The buffer writers one byte at a time, straight from their rules:
// 1. A quoted form is the quote byte, the field with every quote byte doubled, the quote byte.
// 2. As needed, a field is quoted when it holds the delimiter, the quote byte, CR or LF, or
//    starts or ends with a space or tab; otherwise it is stored as it is (an empty one as
//    nothing).
// 3. What fits in dest_size is stored, nothing past it; the result is the whole form's length,
//    saturating at SIZE_MAX. A null source writes nothing and gives 0; a null destination
//    stores nothing.
#include "bytewise_writers.h"

#include <cstdint>

namespace {

// Stores bytes while they fit and counts them all.
struct Out {
    unsigned char *dest;
    size_t size;
    size_t count = 0;
    void put(unsigned char c) {
        if (count < size) dest[count] = c;
        if (count != SIZE_MAX) ++count;
    }
};

bool needs_quotes(const unsigned char *in, size_t n, unsigned char delim, unsigned char quote) {
    if (n == 0) return false;
    const auto blank = [](unsigned char c) { return c == 0x20 || c == 0x09; };
    if (blank(in[0]) || blank(in[n - 1])) return true;
    for (size_t i = 0; i < n; ++i)
        if (in[i] == delim || in[i] == quote || in[i] == 0x0D || in[i] == 0x0A) return true;
    return false;
}

size_t write(void *dest, size_t dest_size, const void *src, size_t n, bool quoted,
             unsigned char quote) {
    if (!src) return 0;
    Out out{static_cast<unsigned char *>(dest), dest ? dest_size : 0};
    const unsigned char *in = static_cast<const unsigned char *>(src);
    if (quoted) out.put(quote);
    for (size_t i = 0; i < n; ++i) {
        if (quoted && in[i] == quote) out.put(quote);
        out.put(in[i]);
    }
    if (quoted) out.put(quote);
    return out.count;
}

}  // namespace

extern "C" {

size_t csv_write2_bytewise(void *dest, size_t dest_size, const void *src, size_t src_size,
                           unsigned char quote) {
    return write(dest, dest_size, src, src_size, true, quote);
}

size_t csv_write_needed_bytewise(void *dest, size_t dest_size, const void *src, size_t src_size,
                                 unsigned char delim, unsigned char quote) {
    const unsigned char *in = static_cast<const unsigned char *>(src);
    const bool quoted = src && needs_quotes(in, src_size, delim, quote);
    return write(dest, dest_size, src, src_size, quoted, quote);
}

}  // extern "C"
