/*
 * Grows and frees the heap block behind a line_buffer, and quotes long fields into it by copying
 * whole runs between quote bytes. The quoting writer reserves its worst case first and moves the
 * length only at its end, so a failed append changes nothing.
 */
#include "line_buffer.h"

#include <cstdlib>

bool line_reserve(line_buffer *b, size_t more) {
    size_t need = b->length + more;
    if (need < more) return false;  // the sum wrapped around
    if (need <= b->capacity) return true;
    // Doubling keeps repeated appends cheap: capacity 64 and a need of 200 give 128, then 256.
    // Where doubling would wrap around, the exact need is taken.
    size_t grown = b->capacity < 64 ? 64 : b->capacity;
    while (grown < need) grown = grown * 2 > grown ? grown * 2 : need;
    // The old block stays valid and owned when realloc fails, so its pointer is replaced only
    // after the check.
    char *moved = static_cast<char *>(realloc(b->data, grown));
    if (moved == nullptr) return false;
    b->data = moved;
    b->capacity = grown;
    return true;
}

void line_release(line_buffer *b) {
    free(b->data);
    b->data = nullptr;
    b->length = 0;
    b->capacity = 0;
}

bool line_append_quoted_long(line_buffer *b, const void *bytes, size_t n, unsigned char quote) {
    const char *in = static_cast<const char *>(bytes);
    // Room for the worst case up front (every byte a quote byte), so the copy loop never checks.
    if (n > (static_cast<size_t>(-1) - 2) / 2) return false;
    if (!line_reserve(b, 2 * n + 2)) return false;
    char *out = b->data + b->length;
    *out++ = static_cast<char>(quote);
    const char *end = in + n;
    while (in < end) {
        const char *q = static_cast<const char *>(memchr(in, quote, static_cast<size_t>(end - in)));
        // The run takes in the quote byte it found, and one more written after it makes the pair.
        const char *stop = q ? q + 1 : end;
        memcpy(out, in, static_cast<size_t>(stop - in));
        out += stop - in;
        if (q) *out++ = static_cast<char>(quote);
        in = stop;
    }
    *out++ = static_cast<char>(quote);
    b->length = static_cast<size_t>(out - b->data);
    return true;
}
