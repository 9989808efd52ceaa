// Private to the library: the structural index of one csv_parse call's input, the first of the
// fast engine's two stages (parse.cpp walks it).
//
// 1. A block is 64 bytes of the input, counted from the call's first byte; the last one may be
//    shorter, and its masks hold no bit beyond the input.
// 2. Each block has masks, bit k for the block's byte k: stops (the delimiter, CR and LF) and
//    quote bytes; and, when asked for (Index::at_with_blanks), blanks: the bytes up to 0x20
//    that are not stops; and, for the counting walk (Index::at_with_terms), terms: the CR and
//    LF bytes. A stop that is not the delimiter is a terminator: a walker that delivers tells
//    them apart by the byte, which it reads anyway for the record callback.
// 3. Blanks hold the spaces (space and tab, unless one is the delimiter) and the control bytes
//    beside them: one compare instead of two, for a walker that only needs to know that a
//    field's end may hold a space, and then weighs the field.
// 4. Nothing outside the input is read: a short last block is classed from a copy.
// 5. The masks say what the bytes are, never what they mean: whether a quote byte opens, closes
//    or is data is the walker's to decide, from the quote parity (inside_quotes) and the
//    machine's state.
// 6. Every scanner variant gives the same masks: SSE2 on x86-64, NEON on arm64, and the scalar
//    loop elsewhere or when the build asks for it (FIELDWICK_SCALAR); scanner_select.h picks.
#ifndef FIELDWICK_INDEX_H
#define FIELDWICK_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanner_select.h"

namespace fieldwick_index {

struct Masks {
    uint64_t stops, quotes, blanks;  // blanks: see Index::at_with_blanks
    uint64_t terms;  // see Index::at_with_terms
};

// The bytes from each odd-numbered quote byte of `quotes` up to the next one, that one
// excluded: the parity of the quote bytes at or below each bit.
inline uint64_t inside_quotes(uint64_t quotes) {
    quotes ^= quotes << 1;
    quotes ^= quotes << 2;
    quotes ^= quotes << 4;
    quotes ^= quotes << 8;
    quotes ^= quotes << 16;
    quotes ^= quotes << 32;
    return quotes;
}

// Bits b to 63, for b < 64.
inline uint64_t from_bit(unsigned b) { return ~uint64_t(0) << b; }
// Bits 0 to b - 1, for b < 64.
inline uint64_t below_bit(unsigned b) { return ~from_bit(b); }
inline unsigned lowest(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }
inline unsigned highest(uint64_t x) { return static_cast<unsigned>(63 - __builtin_clzll(x)); }

// Classes 64 bytes at a time for one delimiter and quote byte. Blanks, Terms: whether those
// masks are wanted; the stops are left in the blanks, Index takes them out.
#if defined(FIELDWICK_SCANNER_SSE2)
class Scanner {
public:
    // The constants are members, loaded with each block: as constants the compiler keeps
    // them in registers across the walk's callbacks, which clobber every vector register, and
    // loads them again after each one.
    Scanner(unsigned char delim, unsigned char quote)
        : delim_(_mm_set1_epi8(static_cast<char>(delim))),
          quote_(_mm_set1_epi8(static_cast<char>(quote))),
          cr_(_mm_set1_epi8(0x0D)),
          lf_(_mm_set1_epi8(0x0A)),
          space_(_mm_set1_epi8(0x20)) {}
    template <bool Blanks, bool Terms = false>
    Masks block(const unsigned char *p) const {
        Masks m{0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            const __m128i terms = _mm_or_si128(_mm_cmpeq_epi8(v, cr_), _mm_cmpeq_epi8(v, lf_));
            m.stops |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, delim_), terms), k);
            m.quotes |= bits(_mm_cmpeq_epi8(v, quote_), k);
            if (Blanks) m.blanks |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, space_), v), k);
            if (Terms) m.terms |= bits(terms, k);
        }
        return m;
    }
    uint64_t quotes(const unsigned char *p) const {
        uint64_t q = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            q |= bits(_mm_cmpeq_epi8(v, quote_), k);
        }
        return q;
    }
    bool any_quote(const unsigned char *p) const {
        __m128i q = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k)
            q = _mm_or_si128(
                q, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k)),
                                  quote_));
        return _mm_movemask_epi8(q) != 0;
    }

private:
    static uint64_t bits(__m128i hits, int k) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * k);
    }
    __m128i delim_, quote_, cr_, lf_, space_;
};
#elif defined(FIELDWICK_SCANNER_NEON)
class Scanner {
public:
    Scanner(unsigned char delim, unsigned char quote)
        : delim_(vdupq_n_u8(delim)), quote_(vdupq_n_u8(quote)) {}
    template <bool Blanks, bool Terms = false>
    Masks block(const unsigned char *p) const {
        const uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32),
                         v3 = vld1q_u8(p + 48);
        Masks m;
        m.stops = bits(stops(v0), stops(v1), stops(v2), stops(v3));
        m.quotes = bits(vceqq_u8(v0, quote_), vceqq_u8(v1, quote_), vceqq_u8(v2, quote_),
                        vceqq_u8(v3, quote_));
        m.blanks = Blanks ? bits(blanks(v0), blanks(v1), blanks(v2), blanks(v3)) : 0;
        m.terms = Terms ? bits(terms(v0), terms(v1), terms(v2), terms(v3)) : 0;
        return m;
    }
    uint64_t quotes(const unsigned char *p) const {
        return bits(vceqq_u8(vld1q_u8(p), quote_), vceqq_u8(vld1q_u8(p + 16), quote_),
                    vceqq_u8(vld1q_u8(p + 32), quote_), vceqq_u8(vld1q_u8(p + 48), quote_));
    }
    bool any_quote(const unsigned char *p) const {
        const uint8x16_t q = vorrq_u8(
            vorrq_u8(vceqq_u8(vld1q_u8(p), quote_), vceqq_u8(vld1q_u8(p + 16), quote_)),
            vorrq_u8(vceqq_u8(vld1q_u8(p + 32), quote_), vceqq_u8(vld1q_u8(p + 48), quote_)));
        return vmaxvq_u8(q) != 0;
    }

private:
    static uint8x16_t terms(uint8x16_t v) {
        return vorrq_u8(vceqq_u8(v, vdupq_n_u8(0x0D)), vceqq_u8(v, vdupq_n_u8(0x0A)));
    }
    uint8x16_t stops(uint8x16_t v) const { return vorrq_u8(vceqq_u8(v, delim_), terms(v)); }
    static uint8x16_t blanks(uint8x16_t v) { return vcleq_u8(v, vdupq_n_u8(0x20)); }
    // One bit a byte from four compare results: each byte keeps its own bit of a byte, and
    // three rounds of pairwise adds gather the bits of eight bytes into one.
    static uint64_t bits(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
        static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                            1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(weights);
        uint8x16_t s0 = vpaddq_u8(vandq_u8(a, w), vandq_u8(b, w));
        const uint8x16_t s1 = vpaddq_u8(vandq_u8(c, w), vandq_u8(d, w));
        s0 = vpaddq_u8(s0, s1);
        s0 = vpaddq_u8(s0, s0);
        return vgetq_lane_u64(vreinterpretq_u64_u8(s0), 0);
    }
    uint8x16_t delim_, quote_;
};
#else
class Scanner {
public:
    Scanner(unsigned char delim, unsigned char quote) : delim_(delim), quote_(quote) {}
    template <bool Blanks, bool Terms = false>
    Masks block(const unsigned char *p) const {
        Masks m{0, 0, 0, 0};
        for (unsigned k = 0; k < 64; ++k) {
            const unsigned char c = p[k];
            const uint64_t bit = uint64_t(1) << k;
            if (c == delim_ || c == 0x0D || c == 0x0A) m.stops |= bit;
            if (Terms && (c == 0x0D || c == 0x0A)) m.terms |= bit;
            if (c == quote_) m.quotes |= bit;
            if (Blanks && c <= 0x20) m.blanks |= bit;
        }
        return m;
    }
    uint64_t quotes(const unsigned char *p) const {
        uint64_t q = 0;
        for (unsigned k = 0; k < 64; ++k)
            if (p[k] == quote_) q |= uint64_t(1) << k;
        return q;
    }
    bool any_quote(const unsigned char *p) const { return quotes(p) != 0; }

private:
    unsigned char delim_, quote_;
};
#endif

// One call's input with the masks of the block last asked for.
class Index {
public:
    Index(const unsigned char *in, size_t len, unsigned char delim, unsigned char quote)
        : in_(in), len_(len), scanner_(delim, quote) {}

    // The masks of the block that holds in[i], i < len; the blanks and terms may be stale.
    const Masks &at(size_t i) {
        const size_t b = i & ~size_t(63);
        if (b != base_) load<false, false>(b);
        return masks_;
    }
    // The same with the blanks, made in the same pass over the bytes.
    const Masks &at_with_blanks(size_t i) {
        const size_t b = i & ~size_t(63);
        if (b != base_ || known_ < KNOW_BLANKS) load<true, false>(b);
        return masks_;
    }
    // The same with the blanks and the terminators: what the counting walk needs.
    const Masks &at_with_terms(size_t i) {
        const size_t b = i & ~size_t(63);
        if (b != base_ || known_ < KNOW_TERMS) load<true, true>(b);
        return masks_;
    }
    // Which masks beyond the stops and quotes a block's masks hold.
    enum Known { KNOW_NONE, KNOW_BLANKS, KNOW_TERMS };
    // at, at_with_blanks or at_with_terms, as K names the masks wanted.
    template <Known K>
    const Masks &at_knowing(size_t i) {
        return K == KNOW_TERMS ? at_with_terms(i) : K == KNOW_BLANKS ? at_with_blanks(i) : at(i);
    }
    // The masks of the whole block at in[b], b + 64 <= len, in a walk that visits each block
    // once: not kept, but for the block that the walk leaves to another step (keep).
    template <bool Blanks, bool Terms = false>
    Masks scan(size_t b) const {
        Masks m = scanner_.block<Blanks, Terms>(in_ + b);
        m.blanks &= ~m.stops;  // a delimiter that is a space acts as a delimiter in every state
        return m;
    }
    template <Known K>
    Masks scan_knowing(size_t b) const {
        return scan<K != KNOW_NONE, K == KNOW_TERMS>(b);
    }
    void keep(size_t b, const Masks &m, Known known) {
        base_ = b;
        masks_ = m;
        known_ = known;
    }
    // The quote bytes of the 64 bytes from in[i], i + 64 <= len: a run inside quotes needs
    // no other mask.
    uint64_t quotes(size_t i) const { return scanner_.quotes(in_ + i); }
    // The first of the blocks at in[i], in[i + 64], ... below in[end] that holds a quote byte,
    // or the first at or past end (not looked at); end + 64 <= len.
    size_t next_with_quote(size_t i, size_t end) const {
        while (i < end && !scanner_.any_quote(in_ + i)) i += 64;
        return i;
    }
    // Where the block last asked for starts.
    size_t base() const { return base_; }

private:
    template <bool Blanks, bool Terms>
    void load(size_t b) {
        base_ = b;
        known_ = Terms ? KNOW_TERMS : Blanks ? KNOW_BLANKS : KNOW_NONE;
        const size_t valid = len_ - b;
        if (valid >= 64) {
            masks_ = scan<Blanks, Terms>(b);
            return;
        }
        unsigned char tail[64] = {0};
        std::memcpy(tail, in_ + b, valid);
        masks_ = scanner_.block<Blanks, Terms>(tail);
        const uint64_t keep = (uint64_t(1) << valid) - 1;
        masks_.stops &= keep;
        masks_.quotes &= keep;
        masks_.blanks &= keep & ~masks_.stops;
        masks_.terms &= keep;
    }

    const unsigned char *in_;
    size_t len_;
    Scanner scanner_;
    size_t base_ = ~size_t(0);
    Masks masks_{0, 0, 0, 0};
    Known known_ = KNOW_NONE;
};

}  // namespace fieldwick_index

#endif
