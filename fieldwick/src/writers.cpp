// Writers of one field: in quoted form (the quote byte, the bytes with every quote byte doubled,
// the quote byte), or, for the "needed" pair, as it is wherever the reader takes it back as it is.
//
// 1. csv_write, csv_write2, csv_fwrite and csv_fwrite2 quote every field and escape nothing else.
// 2. The needed writers quote a field exactly when the reader's default rules would not give it
//    back unquoted: it holds the delimiter, the quote byte, CR or LF, or starts or ends with a
//    space or tab (which the reader trims). Otherwise the bytes go out unchanged, an empty field
//    as nothing at all: whether that reads back depends on the rest of the record (a record of
//    one empty field is an empty line, which the reader skips), and only the caller knows it.
// 3. A quoted form from a needed writer is byte for byte the one csv_write2 gives.
// 4. Buffer writers store what fits and return the full length, saturating at SIZE_MAX; stream
//    writers return 0, or EOF at the first failed write, leaving what was written before it.
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__GLIBC__)
#define put_bytes fwrite_unlocked
#else
#define put_bytes fwrite
#endif

namespace {

bool is_space(unsigned char c) { return c == 0x20 || c == 0x09; }

bool is_special(unsigned char c, unsigned char delim, unsigned char quote) {
    return c == delim || c == quote || c == 0x0D || c == 0x0A;
}

bool has_special(const unsigned char *in, size_t n, unsigned char delim, unsigned char quote) {
    for (size_t i = 0; i < n; ++i)
        if (is_special(in[i], delim, quote)) return true;
    return false;
}

bool needs_quotes(const unsigned char *in, size_t n, unsigned char delim, unsigned char quote) {
    if (n == 0) return false;
    return is_space(in[0]) || is_space(in[n - 1]) || has_special(in, n, delim, quote);
}

// The quoted form into a destination that holds the longest one (2 n + 2 bytes): the runs
// between quote bytes are found and copied by the C library's own routines, which take far more
// than 16 bytes a step. Returns its length.
size_t put_quoted(unsigned char *out, const unsigned char *in, size_t n, unsigned char quote) {
    unsigned char *at = out;
    *at++ = quote;
    for (size_t from = 0; from < n;) {
        const void *q = std::memchr(in + from, quote, n - from);
        const size_t to =
            q ? static_cast<size_t>(static_cast<const unsigned char *>(q) - in) + 1 : n;
        std::memcpy(at, in + from, to - from);
        at += to - from;
        if (q) *at++ = quote;
        from = to;
    }
    *at++ = quote;
    return static_cast<size_t>(at - out);
}

// For a field of 16 bytes or more whose longest form fits: copies it while it holds no
// delimiter, quote byte, CR or LF, and tells whether it got through. Sixteen bytes at a time,
// the last ones in a load that overlaps the one before.
bool copy_if_plain(unsigned char *out, const unsigned char *in, size_t n, unsigned char delim,
                   unsigned char quote) {
#if defined(__SSE2__)
    const __m128i d = _mm_set1_epi8(static_cast<char>(delim));
    const __m128i q = _mm_set1_epi8(static_cast<char>(quote));
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A);
    auto plain16 = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), v);
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, q)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        return _mm_movemask_epi8(m) == 0;
    };
    for (size_t at = 0; at + 16 <= n; at += 16)
        if (!plain16(at)) return false;
    return plain16(n - 16);
#else
    if (has_special(in, n, delim, quote)) return false;
    std::memcpy(out, in, n);
    return true;
#endif
}

// csv_write_needed past its short-field path.
__attribute__((noinline)) size_t write_needed(unsigned char *out, size_t dest_size,
                                              const unsigned char *in, size_t n,
                                              unsigned char delim, unsigned char quote) {
    // Where the longest form fits, the field is looked at while it is copied, and quoted (if it
    // must be) in one more pass.
    if (n >= 16 && n <= (SIZE_MAX - 2) / 2 && dest_size >= 2 * n + 2) {
        if (!is_space(in[0]) && !is_space(in[n - 1]) && copy_if_plain(out, in, n, delim, quote))
            return n;
        return put_quoted(out, in, n, quote);
    }
    // Else what fits is stored: the field as it is, or csv_write2's quoted form, byte by byte.
    if (!needs_quotes(in, n, delim, quote)) {
        if (dest_size) std::memcpy(out, in, n < dest_size ? n : dest_size);
        return n;
    }
    return csv_write2(out, dest_size, in, n, quote);
}

}  // namespace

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

size_t csv_write_needed(void *dest, size_t dest_size, const void *src, size_t src_size,
                        unsigned char delim, unsigned char quote) {
    if (!src) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(src);
    unsigned char *out = static_cast<unsigned char *>(dest);
    if (!out) dest_size = 0;
    // Most fields are short and need no quotes: looked at while they are copied.
    if (src_size < 16 && src_size <= dest_size) {
        size_t i = 0;
        for (; i < src_size && !is_special(in[i], delim, quote); ++i) out[i] = in[i];
        if (i == src_size && (src_size == 0 || (!is_space(in[0]) && !is_space(in[src_size - 1]))))
            return src_size;
    }
    return write_needed(out, dest_size, in, src_size, delim, quote);
}

int csv_fwrite_needed(FILE *fp, const void *src, size_t src_size, unsigned char delim,
                      unsigned char quote) {
    if (!fp || !src || src_size == 0) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(src);
    const bool quoted = needs_quotes(in, src_size, delim, quote);
    // Runs of bytes go out whole; a quote byte ends a run and is written once more after it. A
    // stream without a buffer may report a failed write only through its error indicator, not
    // in the count fwrite returns, so that is looked at too.
    lock_stream(fp);
    const bool had_error = std::ferror(fp) != 0;
    int result = 0;
    if (quoted && put_byte(quote, fp) == EOF) result = EOF;
    size_t from = 0;
    while (result == 0 && from < src_size) {
        size_t to = src_size;
        if (quoted) {
            const void *q = std::memchr(in + from, quote, src_size - from);
            if (q) to = static_cast<size_t>(static_cast<const unsigned char *>(q) - in) + 1;
        }
        if (put_bytes(in + from, 1, to - from, fp) != to - from ||
            (!had_error && std::ferror(fp)))
            result = EOF;
        else if (quoted && in[to - 1] == quote && put_byte(quote, fp) == EOF)
            result = EOF;
        from = to;
    }
    if (result == 0 && quoted && put_byte(quote, fp) == EOF) result = EOF;
    unlock_stream(fp);
    return result;
}

}  // extern "C"
