// A growable run of bytes, and the quoting writer that appends one field to it in the form the
// library's csv_fwrite2 writes: the quote byte, the field's bytes with every quote byte doubled,
// the quote byte. Lines are put together here and reach a file in one write, instead of one
// locked call per byte.
//
// 1. Every append returns false when memory runs out, and then leaves the buffer as it was; it
//    never ends the program, so the caller decides what a failed run leaves behind.
#ifndef ROWSPLIT_LINE_BUFFER_H
#define ROWSPLIT_LINE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(FIELDWICK_SCALAR) && defined(__SSE2__)
#include <emmintrin.h>
#elif !defined(FIELDWICK_SCALAR) && defined(__aarch64__)
#include <arm_neon.h>
#endif

struct line_buffer {
    char *data;  // owned; null while capacity is 0
    size_t length;  // bytes held
    size_t capacity;  // bytes allocated at data
};

// Makes room for `more` bytes after the ones held, growing geometrically: false when the memory
// cannot be had (the buffer is unchanged then).
bool line_reserve(line_buffer *b, size_t more);

// Releases the bytes and leaves the buffer empty and usable.
void line_release(line_buffer *b);

inline bool line_append(line_buffer *b, const void *bytes, size_t n) {
    if (b->capacity - b->length < n && !line_reserve(b, n)) return false;
    if (n != 0) memcpy(b->data + b->length, bytes, n);
    b->length += n;
    return true;
}

inline bool line_append_byte(line_buffer *b, unsigned char c) {
    if (b->capacity == b->length && !line_reserve(b, 1)) return false;
    b->data[b->length++] = static_cast<char>(c);
    return true;
}

// Appends the quoted form of the n bytes (any byte, NUL included) with the given quote byte.
bool line_append_quoted_long(line_buffer *b, const void *bytes, size_t n, unsigned char quote);

// The plain form of the copy below: each byte, and a second quote byte after each quote byte.
// Also the copy of a field's last bytes where a block would reach into the next page.
inline char *quote_bytes_plain(char *out, const unsigned char *in, size_t n, unsigned char quote) {
    for (size_t i = 0; i < n; i++) {
        *out++ = static_cast<char>(in[i]);
        if (in[i] == quote) *out++ = static_cast<char>(quote);
    }
    return out;
}

// Copies 16 bytes and finds the quote bytes among them, bit i of the mask for byte i, in the
// vector unit the library's scanner picks: SSE2 on x86-64, NEON on arm64, and a scalar form
// elsewhere or when the build asks for it (FIELDWICK_SCALAR), so that the steps below run, and
// are tested, in every build.
#if !defined(FIELDWICK_SCALAR) && defined(__SSE2__)
#define ROWSPLIT_QUOTE_SSE2 1
struct quote_copier {
    __m128i quote;
    explicit quote_copier(unsigned char q) : quote(_mm_set1_epi8(static_cast<char>(q))) {}
    unsigned copy16(char *out, const unsigned char *in) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    }
};
#elif !defined(FIELDWICK_SCALAR) && defined(__aarch64__)
#define ROWSPLIT_QUOTE_NEON 1
struct quote_copier {
    uint8x16_t quote;
    explicit quote_copier(unsigned char q) : quote(vdupq_n_u8(q)) {}
    unsigned copy16(char *out, const unsigned char *in) const {
        const uint8x16_t v = vld1q_u8(in);
        vst1q_u8(reinterpret_cast<uint8_t *>(out), v);
        // Each hit keeps its own bit of a byte; each half adds up to one byte of the mask.
        static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                            1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t hits = vandq_u8(vceqq_u8(v, quote), vld1q_u8(weights));
        return static_cast<unsigned>(vaddv_u8(vget_low_u8(hits))) |
               static_cast<unsigned>(vaddv_u8(vget_high_u8(hits))) << 8;
    }
};
#else
struct quote_copier {
    unsigned char quote;
    explicit quote_copier(unsigned char q) : quote(q) {}
    unsigned copy16(char *out, const unsigned char *in) const {
        memcpy(out, in, 16);
        unsigned mask = 0;
        for (unsigned i = 0; i < 16; i++)
            if (in[i] == quote) mask |= 1u << i;
        return mask;
    }
};
#endif

// Under AddressSanitizer no byte past a field is read, not even within its page: the tail goes
// through a local copy instead, by the same steps otherwise.
#if defined(__SANITIZE_ADDRESS__)
#define ROWSPLIT_NO_OVERREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROWSPLIT_NO_OVERREAD 1
#endif
#endif

// Copies 16 bytes at a time, finding the quote bytes among them with one comparison; each quote
// byte found ends a step, the copy goes on after it with its second quote byte written. A field's
// last few bytes are loaded as a whole block too, reading past the field's end only where that
// stays within the same page (and so cannot fault); the bytes read past it are neither searched
// nor kept. Needs 16 bytes of room beyond the field's worst-case quoted length at out.
inline char *quote_bytes_blocks(char *out, const unsigned char *in, size_t n, unsigned char quote) {
    const quote_copier copier(quote);
    size_t i = 0;
    while (i < n) {
        size_t left = n - i;
        unsigned mask;
        if (left >= 16) {
            mask = copier.copy16(out, in + i);
        } else {
#ifdef ROWSPLIT_NO_OVERREAD
            unsigned char tail[16] = {0};
            memcpy(tail, in + i, left);
            mask = copier.copy16(out, tail) & ((1u << left) - 1);
#else
            if ((reinterpret_cast<uintptr_t>(in + i) & 4095) > 4096 - 16)
                return quote_bytes_plain(out, in + i, left, quote);
            mask = copier.copy16(out, in + i) & ((1u << left) - 1);
#endif
        }
        if (mask == 0) {
            size_t step = left < 16 ? left : 16;
            out += step;
            i += step;
            continue;
        }
        unsigned at = static_cast<unsigned>(__builtin_ctz(mask)) + 1;
        out += at;
        *out++ = static_cast<char>(quote);
        i += at;
    }
    return out;
}

// Appends the quoted form of the n bytes, after one delimiter byte when `delimit` is set: one
// check for room for both.
inline bool line_append_field(line_buffer *b, bool delimit, unsigned char delimiter,
                              const void *bytes, size_t n, unsigned char quote) {
    // Long fields copy the runs between quote bytes whole (and check the size for overflow).
    if (n > 4096) {
        size_t before = b->length;
        if (delimit && !line_append_byte(b, delimiter)) return false;
        if (line_append_quoted_long(b, bytes, n, quote)) return true;
        b->length = before;
        return false;
    }
    // The delimiter, the worst case (every byte a quote byte), and room for one block store past
    // it.
    if (b->capacity - b->length < 2 * n + 3 + 16 && !line_reserve(b, 2 * n + 3 + 16)) return false;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    char *out = b->data + b->length;
    *out = static_cast<char>(delimiter);
    out += delimit ? 1 : 0;
    *out++ = static_cast<char>(quote);
    out = quote_bytes_blocks(out, in, n, quote);
    *out++ = static_cast<char>(quote);
    b->length = static_cast<size_t>(out - b->data);
    return true;
}

inline bool line_append_quoted(line_buffer *b, const void *bytes, size_t n, unsigned char quote) {
    return line_append_field(b, false, 0, bytes, n, quote);
}

#endif
