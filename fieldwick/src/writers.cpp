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
// 5. Where the destination holds the longest form (2 n + 2 bytes for n field bytes), the buffer
//    writers take the fast path: the field is read once, front to back, and copied once, 16
//    bytes a step (bytes16.h: SSE2, NEON or the scalar form, the same steps in each), and
//    nothing is stored beyond the form. Everywhere else the field is looked
//    at first and its form stored while it fits, as point 4 states it. Both paths must give
//    every byte and result of the byte-at-a-time reference writers (reference/
//    bytewise_writers.cpp); the tests and the record_roundtrip fuzz target hold them to it.
//
// Glossary: a special byte is the delimiter, the quote byte, CR or LF; a plain field has none.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bytes16.h"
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

using namespace fieldwick_bytes16;

bool is_space(unsigned char c) { return c == 0x20 || c == 0x09; }

bool is_special(unsigned char c, unsigned char delim, unsigned char quote) {
    return c == delim || c == quote || c == 0x0D || c == 0x0A;
}

// Whether the ends of a field of n > 0 bytes, every one of them already read, ask for quotes.
bool blank_end(const unsigned char *in, size_t n) { return is_space(in[0]) || is_space(in[n - 1]); }

// The position of the first special byte among in[from, n), or n.
size_t first_special(const unsigned char *in, size_t from, size_t n, unsigned char delim,
                     unsigned char quote) {
    size_t i = from;
    if (n - from >= 16) {
        const Specials s(delim, quote);
        for (; i + 16 <= n; i += 16)
            if (const unsigned m = s.mask(load16(in + i))) return i + unsigned(__builtin_ctz(m));
        // The last bytes in a load that overlaps the one before, whose bytes were plain.
        const unsigned m = s.mask(load16(in + n - 16));
        return m ? n - 16 + unsigned(__builtin_ctz(m)) : n;
    }
    while (i < n && !is_special(in[i], delim, quote)) ++i;
    return i;
}

bool needs_quotes(const unsigned char *in, size_t n, unsigned char delim, unsigned char quote) {
    return n != 0 && (first_special(in, 0, n, delim, quote) < n || blank_end(in, n));
}

// Copies the n bytes of a field to out for as long as they are plain, and returns where the
// first special byte is (n if none). Bytes behind that one may be copied too, none past n.
size_t copy_plain(unsigned char *out, const unsigned char *in, size_t n, unsigned char delim,
                  unsigned char quote) {
    size_t i = 0;
    if (n >= 16) {
        const Specials s(delim, quote);
        for (; i + 16 <= n; i += 16) {
            const Vec16 v = load16(in + i);
            store16(out + i, v);
            if (const unsigned m = s.mask(v)) return i + unsigned(__builtin_ctz(m));
        }
        const Vec16 v = load16(in + n - 16);
        store16(out + n - 16, v);
        const unsigned m = s.mask(v);
        return m ? n - 16 + unsigned(__builtin_ctz(m)) : n;
    }
    if (n > 0) {
        // A short field whole, in two loads that may overlap and never read past it, stored
        // the same way; one that is not plain is left to the loop below.
        const Specials s(delim, quote);
        if (n >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, in, 8);
            std::memcpy(&tail, in + n - 8, 8);
            if (s.mask(from_halves(head, tail)) == 0) {
                std::memcpy(out, &head, 8);
                std::memcpy(out + n - 8, &tail, 8);
                return n;
            }
        } else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, in, 4);
            std::memcpy(&tail, in + n - 4, 4);
            const std::uint64_t both = head | std::uint64_t(tail) << 32;
            if (s.mask(from_halves(both, both)) == 0) {
                std::memcpy(out, &head, 4);
                std::memcpy(out + n - 4, &tail, 4);
                return n;
            }
        } else {
            const unsigned char a = in[0], m = in[n / 2], z = in[n - 1];
            const std::uint32_t bytes =
                a | std::uint32_t(m) << 8 | std::uint32_t(z) << 16 | std::uint32_t(a) << 24;
            const std::uint64_t twice = bytes | std::uint64_t(bytes) << 32;
            if (s.mask(from_halves(twice, twice)) == 0) {
                out[0] = a;
                out[n / 2] = m;
                out[n - 1] = z;
                return n;
            }
        }
    }
    for (; i < n && !is_special(in[i], delim, quote); ++i) out[i] = in[i];
    return i;
}

// The n bytes of a field to out with every quote byte doubled; returns the bytes written, at
// most 2 n, none past them.
size_t copy_doubling(unsigned char *out, const unsigned char *in, size_t n, unsigned char quote) {
    size_t j = 0, o = 0;
    if (n >= 16) {
        const Quotes q(quote);
        size_t shifted = 0;  // the bytes before it lie at out[o - j + i]: no quote doubled there
        while (j + 16 <= n) {
            if (j + 64 <= n) {
                // 64 bytes a step while there is no quote byte among them: a long field streams
                // at the rate memory gives.
                const Vec16 a = load16(in + j), b = load16(in + j + 16), c = load16(in + j + 32),
                            d = load16(in + j + 48);
                if (!q.any(a, b, c, d)) {
                    store16(out + o, a);
                    store16(out + o + 16, b);
                    store16(out + o + 32, c);
                    store16(out + o + 48, d);
                    j += 64;
                    o += 64;
                    continue;
                }
            }
            const Vec16 v = load16(in + j);
            store16(out + o, v);
            const unsigned m = q.mask(v);
            if (!m) {
                j += 16;
                o += 16;
                continue;
            }
            // Through the quote byte, then its double; the next load starts behind it.
            const size_t k = unsigned(__builtin_ctz(m)) + 1;
            j += k;
            o += k;
            out[o++] = quote;
            shifted = j;
        }
        // The last bytes in one move that ends with the field's, over bytes already written
        // the same way, where no quote byte is among the new ones nor was doubled under it.
        const size_t back = 16 - (n - j);
        const Vec16 v = load16(in + n - 16);
        if (j < n && shifted <= n - 16 && (q.mask(v) >> back) == 0) {
            store16(out + o - back, v);
            return o + (n - j);
        }
    }
    for (; j < n; ++j) {
        if (in[j] == quote) out[o++] = quote;
        out[o++] = in[j];
    }
    return o;
}

// The quoted form into a destination that holds the longest one; returns its length.
size_t put_quoted(unsigned char *out, const unsigned char *in, size_t n, unsigned char quote) {
    out[0] = quote;
    const size_t o = 1 + copy_doubling(out + 1, in, n, quote);
    out[o] = quote;
    return o + 1;
}

// csv_write_needed's fast path: a destination that holds the longest form. The field is copied
// as it is while it is plain; where a special byte turns up, what was copied moves up one for
// the opening quote (those bytes hold no quote byte) and the rest follows doubling quotes.
size_t put_needed(unsigned char *out, const unsigned char *in, size_t n, unsigned char delim,
                  unsigned char quote) {
    const size_t plain = copy_plain(out, in, n, delim, quote);
    if (plain == n) {
        // The ends are looked at last, when the whole field has been read: a field far longer
        // than a cache line costs no wait for its last one.
        if (n == 0 || !blank_end(in, n)) return n;
        std::memmove(out + 1, out, n);
        out[0] = quote;
        out[n + 1] = quote;
        return n + 2;
    }
    std::memmove(out + 1, out, plain);
    out[0] = quote;
    const size_t o = 1 + plain + copy_doubling(out + 1 + plain, in + plain, n - plain, quote);
    out[o] = quote;
    return o + 1;
}

// Whether a destination of dest_size bytes holds the longest form of n bytes, 2 n + 2.
bool holds_longest(size_t dest_size, size_t n) {
    return n <= (SIZE_MAX - 2) / 2 && dest_size >= 2 * n + 2;
}

}  // namespace

extern "C" {

size_t csv_write2(void *dest, size_t dest_size, const void *src, size_t src_size,
                  unsigned char quote) {
    if (!src) return 0;
    unsigned char *out = static_cast<unsigned char *>(dest);
    const unsigned char *in = static_cast<const unsigned char *>(src);
    if (!out) dest_size = 0;
    if (holds_longest(dest_size, src_size)) return put_quoted(out, in, src_size, quote);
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
    if (holds_longest(dest_size, src_size)) return put_needed(out, in, src_size, delim, quote);
    // What fits: the field as it is, or csv_write2's quoted form.
    if (!needs_quotes(in, src_size, delim, quote)) {
        if (dest_size) std::memcpy(out, in, src_size < dest_size ? src_size : dest_size);
        return src_size;
    }
    return csv_write2(out, dest_size, in, src_size, quote);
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
        if (put_bytes(in + from, 1, to - from, fp) != to - from || (!had_error && std::ferror(fp)))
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
