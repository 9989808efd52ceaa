// Private to the library: what a block's masks tell the fast engine's walk, before it takes a
// field. The index (index.h) says what the bytes are; this says what they mean to the walk.
//
// 1. Only bits from the block's bit f on are the walk's; the bits below are left alone.
// 2. The quote parity starts from the carry of the block before (or from outside quotes at a
//    field's start): no other carry crosses a block.
// 3. A field is weighed, given to the machine, on the evidence of its quoting alone, and on
//    what the mode adds (Mode::weigh_blanks, walk_modes.h): never a field that is plain.
//
// Glossary (see also parse.cpp):
// - opens: the quote bytes that open quotes by the parity: a field's opening quote, or the
//   second byte of a doubled pair.
// - closes: the quote bytes that close them.
#ifndef FIELDWICK_STRUCTURE_H
#define FIELDWICK_STRUCTURE_H

#include <cstdint>

#include "index.h"
#include "walk_state.h"

namespace fieldwick_walk {

using fieldwick_index::below_bit;
using fieldwick_index::from_bit;
using fieldwick_index::inside_quotes;
using fieldwick_index::lowest;
using fieldwick_index::Masks;

// The bits of the bytes that start a record: those behind the terminators `ends`, and bit
// `first` when `at_first`.
inline uint64_t row_starts(uint64_t ends, bool at_first, unsigned first) {
    return ends << 1 | (uint64_t(at_first) << (first & 63));
}

// Without the popcnt instruction in the build the builtin is a call into the compiler's
// runtime, dearer than these few operations inline.
inline unsigned count_bits(uint64_t x) {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
    return static_cast<unsigned>(__builtin_popcountll(x));
#else
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
}

// Where a block's fields start and end, from bit f on: what a mode's weighing reads.
struct Edges {
    uint64_t live;  // bits f to 63
    uint64_t stops;  // the stops outside quotes
    uint64_t starts;  // the fields' first bytes: behind each stop, and bit f when one starts there
    uint64_t ends;  // the stops that are terminators
    bool carry_blank;  // the block before ended with a blank
    bool row_at_f;  // the field at bit f starts a record
    unsigned f;
};

// A block's structure from bit f on.
struct Structure {
    uint64_t opens, stops;
    unsigned weighed;  // the first bit of a field that is not plain, or 64
    Carry out;
};

// The stops outside quotes, and the evidence that a field is not plain (parse.cpp's invariant
// 5): a quote byte that opens anywhere but at a field's start or right behind a closing one; a
// closing quote followed by anything but a stop or an opening quote (a doubled pair); and what
// the mode weighs for its blanks. field_at_f: a field starts at bit f; else f is 0 and the
// block goes on from the carry of the block before. row_at_f: that field starts a record.
template <class Mode>
inline Structure structure(const Masks &b, unsigned f, bool field_at_f, bool row_at_f,
                           const Carry &c) {
    const uint64_t live = from_bit(f);
    const uint64_t quotes = b.quotes & live;
    Structure s;
    uint64_t weigh = 0, closes = 0;
    if (!(quotes | c.inside)) {
        // No quote byte and none open: every stop is one, nothing opens or closes.
        s.opens = 0;
        s.stops = b.stops & live;
        s.out.inside = 0;
    } else {
        const uint64_t inside = inside_quotes(quotes) ^ c.inside;
        s.opens = quotes & inside;
        closes = quotes & ~inside;
        s.stops = b.stops & live & ~inside;
        const uint64_t starts = (s.stops << 1) | (uint64_t(field_at_f) << f);
        const uint64_t last = uint64_t(1) << 63;
        weigh = (s.opens & ~(starts | closes << 1 | uint64_t(c.close))) |
                (closes & ~(s.stops >> 1 | s.opens >> 1 | last));
        s.out.inside = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    }
    // The block before could not see its last byte's successor: this block's first.
    weigh |= uint64_t(c.close) & ~(s.stops | s.opens);
    const Edges edges{
        live,     s.stops, (s.stops << 1) | (uint64_t(field_at_f) << f), b.terms & s.stops, c.blank,
        row_at_f, f};
    weigh |= Mode::weigh_blanks(b, edges);
    s.weighed = weigh ? lowest(weigh) : 64;
    s.out.close = (closes >> 63) & 1;
    s.out.blank = Mode::last_blank(b);
    return s;
}

}  // namespace fieldwick_walk

#endif
