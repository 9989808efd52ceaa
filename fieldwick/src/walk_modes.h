// Private to the library: the modes of the fast engine's walk, the types its Walker (parse.cpp)
// is instantiated with. A mode says how the walk hands out the plain fields it takes:
// - Seen: copied into the buffer and delivered through the callbacks.
// - Unseen: not at all, where nothing a delivery does can be seen (parse.cpp's invariant 9):
//   of a block's run of plain fields only the state after the last is kept.
// - Count: as counts alone (parse.cpp's invariants 12 and 13).
//
// 1. A mode never makes a field plain that is not: it may only weigh more (weigh_blanks).
// 2. A mode is fixed for a call: nothing changes what it relies on without a user's callback,
//    and the walks without them (Unseen, Count) make none. Seen reads the option bits again
//    at every delivery.
// 3. What a mode skips must be invisible: the tests and fuzz/parse_split hold every mode
//    against the byte-at-a-time engine.
//
// What a mode holds:
// - masks: the masks beyond the stops and quotes that its walk reads (Index::Known).
// - copies: whether it copies fields; the walk then notes the doubled pairs of a field that
//   crosses blocks, which the copy drops.
// - weigh_blanks(b, edges): the bits of the block b that its walk weighs for its blanks, given
//   where the block's fields start and end (structure.h's Edges).
// - last_blank(b): what the block's last byte tells weigh_blanks in the next block.
// - take<Whole, Plain>(walker, w, in, base, todo, opens, terms): hands out the fields that end
//   at todo's stops in the block at in[base], moving w.start behind the last; false when a
//   callback cut the room. Whole: two more blocks follow; Plain: the block has no quote byte.
//
// To add a mode: write a type with these members; pick it in parse_indexed (parse.cpp) for the
// calls it serves; add those calls to tests/fieldwick/engine_equality_test.cpp and
// fuzz/parse_split.cpp, which hold csv_parse against the byte-at-a-time engine.
#ifndef FIELDWICK_WALK_MODES_H
#define FIELDWICK_WALK_MODES_H

#include <cstddef>
#include <cstdint>

#include "index.h"
#include "structure.h"
#include "walk_state.h"

namespace fieldwick_walk {

using fieldwick_index::highest;
using fieldwick_index::Index;

// Without a delivery seen, the fields that end at todo's stops in the block at in[base]: only
// the state after the last is left to see, and nothing can change the room without a
// callback.
FIELDWICK_INLINE void take_last(Delivery &d, const unsigned char *in, size_t base, uint64_t todo,
                                size_t &start) {
    const unsigned last = highest(todo);
    d.state = in[base + last] == d.delim ? STATE_FIELD_START : STATE_ROW_START;
    start = base + last + 1;
}

struct Unseen {
    static constexpr Index::Known masks = Index::KNOW_NONE;
    static constexpr bool copies = false;
    // The machine's skipped and trimmed spaces change nothing anyone sees.
    FIELDWICK_INLINE static uint64_t weigh_blanks(const Masks &, const Edges &) { return 0; }
    FIELDWICK_INLINE static bool last_blank(const Masks &) { return false; }
    template <bool Whole, bool Plain, class Walker>
    FIELDWICK_INLINE static bool take(Walker &, Walk &w, const unsigned char *in, size_t base,
                                      uint64_t todo, uint64_t, uint64_t) {
        take_last(w.d, in, base, todo, w.start);
        return true;
    }
};

struct Seen {
    static constexpr Index::Known masks = Index::KNOW_BLANKS;
    static constexpr bool copies = true;
    // A blank at a field's start or end, where the machine would skip or trim a space: a blank
    // behind a stop or at the walk's first field, one in front of a stop, and a stop behind a
    // blank that ended the block before.
    FIELDWICK_INLINE static uint64_t weigh_blanks(const Masks &b, const Edges &e) {
        return (b.blanks & e.live & (e.starts | e.stops >> 1)) |
               (uint64_t(e.carry_blank) & e.stops);
    }
    FIELDWICK_INLINE static bool last_blank(const Masks &b) { return (b.blanks >> 63) & 1; }
    template <bool Whole, bool Plain, class Walker>
    FIELDWICK_INLINE static bool take(Walker &walker, Walk &w, const unsigned char *, size_t base,
                                      uint64_t todo, uint64_t opens, uint64_t) {
        return walker.template copy_fields<Whole, Plain>(w, base, todo, opens);
    }
};

struct Count {
    static constexpr Index::Known masks = Index::KNOW_TERMS;
    static constexpr bool copies = false;
    // Only a record that starts with a blank: it may be a line of blanks, an empty line.
    FIELDWICK_INLINE static uint64_t weigh_blanks(const Masks &b, const Edges &e) {
        return b.blanks & e.live & row_starts(e.ends, e.row_at_f, e.f);
    }
    FIELDWICK_INLINE static bool last_blank(const Masks &) { return false; }
    // Every stop delivers a field and every terminator a record, but a terminator that ends an
    // empty line delivers no field, and a record only with CSV_OPT_ALL_NEWLINES. An empty line
    // ends at a terminator right behind another, or at the field at in[start] when that one
    // starts a record and is empty; a line of blanks alone is weighed (weigh_blanks).
    template <bool Whole, bool Plain, class Walker>
    FIELDWICK_INLINE static bool take(Walker &, Walk &w, const unsigned char *in, size_t base,
                                      uint64_t todo, uint64_t, uint64_t terms) {
        Delivery &d = w.d;
        const uint64_t ends = terms & todo;
        const bool at_row = w.start >= base && d.state == STATE_ROW_START;
        const uint64_t empty =
            ends & row_starts(ends, at_row, static_cast<unsigned>(w.start - base));
        d.fields += count_bits(todo);
        d.records += count_bits(ends);
        if (empty) {  // rare but in CR LF data
            const unsigned lines = count_bits(empty);
            d.fields -= lines;
            if (!(d.record->opts & CSV_OPT_ALL_NEWLINES)) d.records -= lines;
        }
        take_last(d, in, base, todo, w.start);
        return true;
    }
};

}  // namespace fieldwick_walk

#endif
