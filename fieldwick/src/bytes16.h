// Private to the library: 16 bytes at a time for the field writers (writers.cpp), in the vector
// unit that scanner_select.h picks, as the scanner of index.h is.
//
// 1. Every variant gives the same masks: bit i for byte i of the 16, no bit above 15.
// 2. A Vec16 holds the 16 bytes in the order they lie in memory, whatever the variant; from_halves
//    puts lo's bytes first, as they were copied from memory.
// 3. The scalar variant is plain C++ with the same members, so that the writers' steps run, and
//    are tested, in every build (FIELDWICK_SCALAR builds it anywhere).
#ifndef FIELDWICK_BYTES16_H
#define FIELDWICK_BYTES16_H

#include <cstdint>
#include <cstring>

#include "scanner_select.h"

namespace fieldwick_bytes16 {

#if defined(FIELDWICK_SCANNER_SSE2)
using Vec16 = __m128i;

inline Vec16 load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(unsigned char *p, Vec16 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline Vec16 from_halves(uint64_t lo, uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
inline unsigned bits16(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }

// The special bytes: the delimiter, the quote byte, CR and LF.
struct Specials {
    __m128i delim, quote, cr, lf;
    Specials(unsigned char d, unsigned char q)
        : delim(_mm_set1_epi8(static_cast<char>(d))),
          quote(_mm_set1_epi8(static_cast<char>(q))),
          cr(_mm_set1_epi8(0x0D)),
          lf(_mm_set1_epi8(0x0A)) {}
    unsigned mask(Vec16 v) const {
        return bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, delim), _mm_cmpeq_epi8(v, quote)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    }
};

struct Quotes {
    __m128i quote;
    explicit Quotes(unsigned char q) : quote(_mm_set1_epi8(static_cast<char>(q))) {}
    unsigned mask(Vec16 v) const { return bits16(_mm_cmpeq_epi8(v, quote)); }
    // Whether any of the 64 bytes in a, b, c and d is the quote byte.
    bool any(Vec16 a, Vec16 b, Vec16 c, Vec16 d) const {
        return bits16(_mm_or_si128(
                   _mm_or_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(b, quote)),
                   _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(d, quote)))) != 0;
    }
};
#elif defined(FIELDWICK_SCANNER_NEON)
using Vec16 = uint8x16_t;

inline Vec16 load16(const unsigned char *p) { return vld1q_u8(p); }
inline void store16(unsigned char *p, Vec16 v) { vst1q_u8(p, v); }
inline Vec16 from_halves(uint64_t lo, uint64_t hi) {
    return vcombine_u8(vcreate_u8(lo), vcreate_u8(hi));
}
// One bit a byte: each byte keeps its own bit of a byte, and each half adds up to one byte.
inline unsigned bits16(uint8x16_t hits) {
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t b = vandq_u8(hits, vld1q_u8(weights));
    return static_cast<unsigned>(vaddv_u8(vget_low_u8(b))) |
           static_cast<unsigned>(vaddv_u8(vget_high_u8(b))) << 8;
}

struct Specials {
    uint8x16_t delim, quote;
    Specials(unsigned char d, unsigned char q) : delim(vdupq_n_u8(d)), quote(vdupq_n_u8(q)) {}
    unsigned mask(Vec16 v) const {
        return bits16(
            vorrq_u8(vorrq_u8(vceqq_u8(v, delim), vceqq_u8(v, quote)),
                     vorrq_u8(vceqq_u8(v, vdupq_n_u8(0x0D)), vceqq_u8(v, vdupq_n_u8(0x0A)))));
    }
};

struct Quotes {
    uint8x16_t quote;
    explicit Quotes(unsigned char q) : quote(vdupq_n_u8(q)) {}
    unsigned mask(Vec16 v) const { return bits16(vceqq_u8(v, quote)); }
    bool any(Vec16 a, Vec16 b, Vec16 c, Vec16 d) const {
        return vmaxvq_u8(vorrq_u8(vorrq_u8(vceqq_u8(a, quote), vceqq_u8(b, quote)),
                                  vorrq_u8(vceqq_u8(c, quote), vceqq_u8(d, quote)))) != 0;
    }
};
#else
struct Vec16 {
    unsigned char b[16];
};

inline Vec16 load16(const unsigned char *p) {
    Vec16 v;
    std::memcpy(v.b, p, 16);
    return v;
}
inline void store16(unsigned char *p, const Vec16 &v) { std::memcpy(p, v.b, 16); }
inline Vec16 from_halves(uint64_t lo, uint64_t hi) {
    Vec16 v;
    std::memcpy(v.b, &lo, 8);
    std::memcpy(v.b + 8, &hi, 8);
    return v;
}

struct Specials {
    unsigned char delim, quote;
    Specials(unsigned char d, unsigned char q) : delim(d), quote(q) {}
    unsigned mask(const Vec16 &v) const {
        unsigned m = 0;
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned char c = v.b[i];
            if (c == delim || c == quote || c == 0x0D || c == 0x0A) m |= 1u << i;
        }
        return m;
    }
};

struct Quotes {
    unsigned char quote;
    explicit Quotes(unsigned char q) : quote(q) {}
    unsigned mask(const Vec16 &v) const {
        unsigned m = 0;
        for (unsigned i = 0; i < 16; ++i)
            if (v.b[i] == quote) m |= 1u << i;
        return m;
    }
    bool any(const Vec16 &a, const Vec16 &b, const Vec16 &c, const Vec16 &d) const {
        return (mask(a) | mask(b) | mask(c) | mask(d)) != 0;
    }
};
#endif

}  // namespace fieldwick_bytes16

#endif
