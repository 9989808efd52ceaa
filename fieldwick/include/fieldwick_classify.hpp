// The byte classifiers of the C++ layer: where the CR and LF bytes of a block lie (the reader
// places records by them), whether a block has a space or tab beside a byte that ends or quotes
// a field (where trimming could change what the reader gives), and whether 16 bytes hold any of
// six given bytes (the writer's test for a field that needs no quotes). Private to the headers:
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
        m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                 _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))))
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

// Where trimming could change how bytes read under a delimiter and quote byte: the spaces and
// tabs (candidates; not the delimiter, which is never a space to the parser) beside a
// delimiter, CR, LF or quote byte (an edge), a byte outside the bytes given counting as an
// edge. The parser trims only runs of spaces that touch an edge (the start of a field or record
// follows one, and a run held across a piece's end touches the unknown byte after it), so the
// other spaces read the same trimmed or not. A quote byte that is a space or tab makes every
// space count (always()).
class edge_spaces {
public:
    edge_spaces(unsigned char delim, unsigned char quote) noexcept
        : delim_(delim), quote_(quote), always_(quote == 0x20 || quote == 0x09),
          // A quote byte that is the delimiter or a line end is not always a quote to the parser.
          parity_holds_(quote != delim && quote != 0x0D && quote != 0x0A) {}

    bool always() const noexcept { return always_; }

    // Appends to `at` the offset of every candidate beside an edge, in order; false if memory
    // ran out. At is a pod_buffer of an integer type. With quote_parity, the candidates inside
    // quoted fields are left out, told by the parity of the quote bytes before them, the bytes
    // starting inside one if `inside`: that holds where every quote byte opens, closes or is
    // doubled (strict reading, up to its first failure), and a space inside quotes is data
    // under any rules.
    template <class At>
    bool list(const unsigned char *bytes, std::size_t n, At &at, bool quote_parity = false,
              bool inside = false) const noexcept {
        using Index = typename std::remove_reference<decltype(at[0])>::type;
        quote_parity = quote_parity && parity_holds_;
        std::size_t i = 0;
        std::uint64_t carry = inside ? ~std::uint64_t(0) : 0;  // all ones inside quotes
#if defined(FIELDWICK_CLASSIFY_SSE2) || defined(FIELDWICK_CLASSIFY_NEON)
        for (; i + 64 <= n; i += 64) {
            std::uint64_t edges, candidates, quotes;
            classify(bytes + i, edges, candidates, quotes);
            // Bit k: the quote bytes up to k are odd in number, counting from `inside`.
            const std::uint64_t in_quotes = prefix_xor(quotes) ^ carry;
            carry = in_quotes >> 63 ? ~std::uint64_t(0) : 0;
            candidates &= ~edges;  // a delimiter that is a tab or space
            if (quote_parity) candidates &= ~in_quotes;
            if (!candidates) continue;
            const std::uint64_t before = i == 0 || edge(bytes[i - 1]) ? 1 : 0;
            const std::uint64_t after = i + 64 == n || edge(bytes[i + 64]) ? 1 : 0;
            std::uint64_t hits = candidates & (edges << 1 | edges >> 1 | before | after << 63);
            for (; hits; hits &= hits - 1)
                if (!at.push(static_cast<Index>(i + unsigned(__builtin_ctzll(hits))))) return false;
        }
#endif
        bool in_quotes = carry != 0;
        for (; i < n; ++i) {
            if (bytes[i] == quote_) in_quotes = !in_quotes;
            if (candidate(bytes[i]) && !(quote_parity && in_quotes) &&
                (i == 0 || edge(bytes[i - 1]) || i + 1 == n || edge(bytes[i + 1])) &&
                !at.push(static_cast<Index>(i)))
                return false;
        }
        return true;
    }

private:
    bool candidate(unsigned char c) const noexcept {
        return (c == 0x20 || c == 0x09) && c != delim_;
    }
    bool edge(unsigned char c) const noexcept {
        return c == delim_ || c == quote_ || c == 0x0D || c == 0x0A;
    }
    // Bit k: the parity of the set bits at or below k.
    static std::uint64_t prefix_xor(std::uint64_t x) noexcept {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }
#if defined(FIELDWICK_CLASSIFY_SSE2)
    void classify(const unsigned char *p, std::uint64_t &edges, std::uint64_t &candidates,
                  std::uint64_t &quotes) const noexcept {
        const __m128i d = _mm_set1_epi8(static_cast<char>(delim_)),
                      q = _mm_set1_epi8(static_cast<char>(quote_)), cr = _mm_set1_epi8(0x0D),
                      lf = _mm_set1_epi8(0x0A), sp = _mm_set1_epi8(0x20),
                      tab = _mm_set1_epi8(0x09);
        edges = candidates = quotes = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            const __m128i is_quote = _mm_cmpeq_epi8(v, q);
            quotes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_quote)))
                      << (16 * k);
            const __m128i e = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), is_quote),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
            const __m128i c = _mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, tab));
            edges |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e)))
                     << (16 * k);
            candidates |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c)))
                          << (16 * k);
        }
    }
#elif defined(FIELDWICK_CLASSIFY_NEON)
    static std::uint64_t bits(const uint8x16_t m[4]) noexcept {
        static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(weights);
        uint8x16_t s = vpaddq_u8(vpaddq_u8(vandq_u8(m[0], w), vandq_u8(m[1], w)),
                                 vpaddq_u8(vandq_u8(m[2], w), vandq_u8(m[3], w)));
        s = vpaddq_u8(s, s);
        return vgetq_lane_u64(vreinterpretq_u64_u8(s), 0);
    }
    void classify(const unsigned char *p, std::uint64_t &edges, std::uint64_t &candidates,
                  std::uint64_t &quotes) const noexcept {
        uint8x16_t e[4], c[4], q[4];
        for (int k = 0; k < 4; ++k) {
            const uint8x16_t v = vld1q_u8(p + 16 * k);
            q[k] = vceqq_u8(v, vdupq_n_u8(quote_));
            e[k] = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(delim_)), q[k]),
                            vorrq_u8(vceqq_u8(v, vdupq_n_u8(0x0D)), vceqq_u8(v, vdupq_n_u8(0x0A))));
            c[k] = vorrq_u8(vceqq_u8(v, vdupq_n_u8(0x20)), vceqq_u8(v, vdupq_n_u8(0x09)));
        }
        edges = bits(e);
        candidates = bits(c);
        quotes = bits(q);
    }
#endif

    unsigned char delim_, quote_;
    bool always_, parity_holds_;
};

// Whether 16 bytes hold any of six bytes fixed at construction.
class six_bytes {
public:
    six_bytes(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
              unsigned char e, unsigned char f) noexcept
#if defined(FIELDWICK_CLASSIFY_SSE2)
        : v_{_mm_set1_epi8(static_cast<char>(a)), _mm_set1_epi8(static_cast<char>(b)),
             _mm_set1_epi8(static_cast<char>(c)), _mm_set1_epi8(static_cast<char>(d)),
             _mm_set1_epi8(static_cast<char>(e)), _mm_set1_epi8(static_cast<char>(f))} {
    }
#elif defined(FIELDWICK_CLASSIFY_NEON)
        : v_{vdupq_n_u8(a), vdupq_n_u8(b), vdupq_n_u8(c), vdupq_n_u8(d), vdupq_n_u8(e),
             vdupq_n_u8(f)} {
    }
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
        const uint8x16_t m = vorrq_u8(
            vorrq_u8(vorrq_u8(vceqq_u8(v, v_[0]), vceqq_u8(v, v_[1])),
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
