// A growable run of bytes, and the quoting writer that appends one field to it in the form the
// library's csv_fwrite2 writes: the quote byte, the field's bytes with every quote byte doubled,
// the quote byte. Lines are put together here and reach a stream in one write, instead of one
// locked call per byte.
#ifndef ROWSPLIT_LINE_BUFFER_H
#define ROWSPLIT_LINE_BUFFER_H

#include <cstddef>
#include <cstring>

struct line_buffer {
    char *data;       // owned; null while capacity is 0
    size_t length;    // bytes held
    size_t capacity;  // bytes allocated at data
};

// Makes room for `more` bytes after the ones held (growing geometrically, through xrealloc).
void line_reserve(line_buffer *b, size_t more);

// Releases the bytes and leaves the buffer empty and usable.
void line_release(line_buffer *b);

inline void line_append(line_buffer *b, const void *bytes, size_t n) {
    if (b->capacity - b->length < n) line_reserve(b, n);
    if (n != 0) memcpy(b->data + b->length, bytes, n);
    b->length += n;
}

inline void line_append_byte(line_buffer *b, unsigned char c) {
    if (b->capacity == b->length) line_reserve(b, 1);
    b->data[b->length++] = static_cast<char>(c);
}

// Appends the quoted form of the n bytes (any byte, NUL included) with the given quote byte.
void line_append_quoted_long(line_buffer *b, const void *bytes, size_t n, unsigned char quote);

inline void line_append_quoted(line_buffer *b, const void *bytes, size_t n, unsigned char quote) {
    // Most fields are short: a plain copy loop costs less than finding the quote bytes first.
    // Longer ones copy the runs between quote bytes whole.
    if (n > 32) {
        line_append_quoted_long(b, bytes, n, quote);
        return;
    }
    if (b->capacity - b->length < 2 * n + 2) line_reserve(b, 2 * n + 2);
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    char *out = b->data + b->length;
    *out++ = static_cast<char>(quote);
    for (size_t i = 0; i < n; i++) {
        *out++ = static_cast<char>(in[i]);
        if (in[i] == quote) *out++ = static_cast<char>(quote);
    }
    *out++ = static_cast<char>(quote);
    b->length = static_cast<size_t>(out - b->data);
}

#endif
