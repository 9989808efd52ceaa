// The byte classifiers of the C++ layer: where the CR and LF bytes of a block lie (the reader
// places records by them), and whether 16 bytes hold any of six given bytes (the writer's test
// for a field that needs no quotes). Private to the headers:
// everything is in detail.
//
// Design note:
// 1. Each classifier has three forms, picked as the library's scanner picks its own: SSE2 on
//    x86-64, NEON on arm64, and the scalar loop elsewhere or when the build defines
//    FIELDWICK_SCALAR. FIELDWICK_CLASSIFY_SSE2 or FIELDWICK_CLASSIFY_NEON names the one chosen.
// 2. Every form gives the same answer; the scalar loop is the plain statement of it, and the
//    library's tests run under all three (the scalar build and arm64 under qemu).
// 3. Nothing outside the bytes given is read: the vector loops stop at the last whole 64 bytes
//    (16 for the six-byte test, which is only asked about 16 bytes it owns).
#ifndef FIELDWICK_CLASSIFY_HPP
#define FIELDWICK_CLASSIFY_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_classify.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if !defined(FIELDWICK_SCALAR) && defined(__SSE2__)
#include <emmintrin.h>
#define FIELDWICK_CLASSIFY_SSE2 1
#elif !defined(FIELDWICK_SCALAR) && defined(__aarch64__)
#include <arm_neon.h>
#define FIELDWICK_CLASSIFY_NEON 1
#endif

namespace fieldwick {
namespace detail {

inline bool is_terminator(unsigned char c) noexcept { return c == 0x0D || c == 0x0A; }

// Bit k for each CR or LF among the 64 bytes at p.
#if defined(FIELDWICK_CLASSIFY_SSE2)
inline std::uint64_t terminator_bits(const unsigned char *p) noexcept {
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A);
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        m |= static_cast<std::uint64_t>(static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))))
             << (16 * k);
    }
    return m;
}
#elif defined(FIELDWICK_CLASSIFY_NEON)
inline std::uint64_t terminator_bits(const unsigned char *p) noexcept {
    const uint8x16_t cr = vdupq_n_u8(0x0D), lf = vdupq_n_u8(0x0A);
    // Each lane keeps its own bit of a byte, and three pairwise additions fold 64 lanes into
    // 8 bytes: lane k's bit lands at bit k.
    static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t w = vld1q_u8(weights);
    uint8x16_t t[4];
    for (int k = 0; k < 4; ++k) {
        const uint8x16_t v = vld1q_u8(p + 16 * k);
        t[k] = vandq_u8(vorrq_u8(vceqq_u8(v, cr), vceqq_u8(v, lf)), w);
    }
    uint8x16_t s = vpaddq_u8(vpaddq_u8(t[0], t[1]), vpaddq_u8(t[2], t[3]));
    s = vpaddq_u8(s, s);
    return vgetq_lane_u64(vreinterpretq_u64_u8(s), 0);
}
#endif

// Appends origin + i to `at` for each CR or LF byte bytes[i] of the n bytes, in order; false if
// memory ran out (At::reserve_more failed). At is a pod_buffer of an integer type.
template <class At>
bool list_terminators(const unsigned char *bytes, std::size_t n, std::size_t origin,
                      At &at) noexcept {
    using Index = typename std::remove_reference<decltype(at[0])>::type;
    std::size_t i = 0;
#if defined(FIELDWICK_CLASSIFY_SSE2) || defined(FIELDWICK_CLASSIFY_NEON)
    // Written through a local cursor, synced with the buffer only where it must grow.
    Index *out = at.end(), *room = at.data() + at.capacity();
    for (; i + 64 <= n; i += 64) {
        std::uint64_t m = terminator_bits(bytes + i);
        if (!m) continue;
        if (room - out < 64) {
            at.set_size(static_cast<std::size_t>(out - at.data()));
            if (!at.reserve_more(64)) return false;
            out = at.end();
            room = at.data() + at.capacity();
        }
        for (; m; m &= m - 1)
            *out++ = static_cast<Index>(origin + i + unsigned(__builtin_ctzll(m)));
    }
    at.set_size(static_cast<std::size_t>(out - at.data()));
#endif
    for (; i < n; ++i)
        if (is_terminator(bytes[i]) && !at.push(static_cast<Index>(origin + i))) return false;
    return true;
}

// Whether 16 bytes hold any of six bytes fixed at construction.
class six_bytes {
public:
    six_bytes(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char e,
              unsigned char f) noexcept
#if defined(FIELDWICK_CLASSIFY_SSE2)
        : v_{_mm_set1_epi8(static_cast<char>(a)), _mm_set1_epi8(static_cast<char>(b)),
             _mm_set1_epi8(static_cast<char>(c)), _mm_set1_epi8(static_cast<char>(d)),
             _mm_set1_epi8(static_cast<char>(e)), _mm_set1_epi8(static_cast<char>(f))} {}
#elif defined(FIELDWICK_CLASSIFY_NEON)
        : v_{vdupq_n_u8(a), vdupq_n_u8(b), vdupq_n_u8(c),
             vdupq_n_u8(d), vdupq_n_u8(e), vdupq_n_u8(f)} {}
#else
    {
        of_[a] = of_[b] = of_[c] = of_[d] = of_[e] = of_[f] = 1;
    }
#endif

          bool any_in(const unsigned char bytes[16]) const noexcept {
#if defined(FIELDWICK_CLASSIFY_SSE2)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        const __m128i m = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, v_[0]), _mm_cmpeq_epi8(v, v_[1])),
                         _mm_or_si128(_mm_cmpeq_epi8(v, v_[2]), _mm_cmpeq_epi8(v, v_[3]))),
            _mm_or_si128(_mm_cmpeq_epi8(v, v_[4]), _mm_cmpeq_epi8(v, v_[5])));
        return _mm_movemask_epi8(m) != 0;
#elif defined(FIELDWICK_CLASSIFY_NEON)
        const uint8x16_t v = vld1q_u8(bytes);
        const uint8x16_t m = vorrq_u8(vorrq_u8(vorrq_u8(vceqq_u8(v, v_[0]), vceqq_u8(v, v_[1])),
                                               vorrq_u8(vceqq_u8(v, v_[2]), vceqq_u8(v, v_[3]))),
                                      vorrq_u8(vceqq_u8(v, v_[4]), vceqq_u8(v, v_[5])));
        return vmaxvq_u8(m) != 0;
#else
        unsigned char seen = 0;
        for (int i = 0; i < 16; ++i) seen |= of_[bytes[i]];
        return seen != 0;
#endif
    }

private:
#if defined(FIELDWICK_CLASSIFY_SSE2)
    __m128i v_[6];
#elif defined(FIELDWICK_CLASSIFY_NEON)
    uint8x16_t v_[6];
#else
    unsigned char of_[256] = {};
#endif
};

}  // namespace detail
}  // namespace fieldwick

#endif  // C++17
#endif
