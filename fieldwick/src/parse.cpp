// The streaming parse state machine: csv_parse and csv_fini, csv_count and csv_fini_count.
//
// csv_parse has two engines. The plain one (parse_plain in machine.h) takes every byte through
// Machine::step, the only statement of what the bytes mean. The fast one, here, walks a
// structural index of the call's input (index.h) and hands Machine::step every byte whose
// meaning is not plain from the index alone. csv_count runs the same two engines, counting the
// deliveries instead of making them.
//
// The fast engine's parts: index.h classes the bytes; structure.h reads a block's masks for
// the walk; walk_state.h holds where the walk stands and delivers; field_copy.h copies a plain
// field into the buffer; walk_modes.h says how each mode hands the fields out. The Walker here
// is instantiated with a mode: Seen (callbacks), Unseen (no delivery visible) or Count.
// To add a mode, write a type with the members walk_modes.h lists, pick it in parse_indexed,
// and make the equality tests and fuzz/parse_split run the calls it serves.
//
// What every change here must respect:
// 1. Nothing a caller sees differs between the engines: callbacks (bytes and order), results,
//    status, buffer sizes and allocation-hook calls, for every input, option, split and
//    alignment. The tests and a fuzz target hold csv_parse against csv_parse_bytewise.
// 2. All state that crosses a call lives in the record; nothing of the caller's input is kept.
// 3. The fast engine runs only where the index's classes are the machine's: no classifier hook,
//    the delimiter not a terminator, the quote byte none of delimiter, space or terminator.
// 4. The quote parity starts from the machine's state wherever the walker takes up the index:
//    at a field's start it is outside quotes. No other carry crosses a block or a call.
// 5. The walker takes a field whole only if it is plain: unquoted with no quote byte and no
//    space at either end, or the plain quoted form; and shorter than the room left. Such a
//    field reads the same whether CSV_OPT_KEEP_SPACES is set or not: the option changes only
//    what the machine does with the spaces it is handed.
// 6. Every other byte that matters goes to Machine::step, one at a time; only the runs of
//    field bytes between such bytes are copied in bulk, cut at the room left.
// 7. The room test comes before every byte, stored or not: a bulk step covers only bytes
//    whose room test would pass, so the buffer grows before the same byte as in the machine.
// 8. A strict or growth failure consumes nothing of its byte; only Machine::step and the room
//    test fail, and they leave the working copies as they stood before that byte.
// 9. Without callbacks and without CSV_OPT_NUL_TERMINATE a delivery is invisible: the walker
//    skips the copy, and of a block's run of plain fields keeps only the state after the last.
// 10. The option bits, the buffer and the room are read again after every callback.
// 11. No C++ runtime: the library builds with -fno-exceptions -fno-rtti.
// 12. csv_count is csv_parse with callbacks that count, less the bytes left in the buffer
//     beyond field_len: the same counts after every call, result, status, record state, held
//     bytes, buffer growth and hook calls. Its walk is the unseen one of invariant 9, with the
//     fields of a run counted from the stops and terminators, and no delivery seen, whatever
//     CSV_OPT_NUL_TERMINATE says; the machine counts its own through internal callbacks.
//     The buffer grows at the room test alone (invariant 7), never at a delivery: so at the
//     same bytes with callbacks, without them, and counting.
// 13. Counting, a terminator that ends an empty line delivers no field: the walk finds those
//     behind another terminator and at its start, and weighs every record that begins with a
//     blank, which may be a line of blanks alone.
//
// Glossary:
// - stop: a delimiter or terminator outside quotes, by the quote parity; it ends a field.
// - plain quoted form: a field whose first byte opens quotes, whose last byte (before its stop)
//   closes them, and whose quote bytes between come in doubled pairs.
// - weighed: a field, or a byte, that goes to Machine::step instead of being taken whole.
// - room: bytes that may be held before the room test grows the buffer (Machine::limit).
// - empty line: a terminator at a record's start, with only skipped blanks before it.
// - run: the field bytes up to the next byte that matters, in an unquoted field the next
//   delimiter, terminator or quote byte, in a quoted field the next quote byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "field_copy.h"
#include "fieldwick.h"
#include "index.h"
#include "machine.h"
#include "structure.h"
#include "walk_modes.h"
#include "walk_state.h"

namespace {

using namespace fieldwick_machine;
using namespace fieldwick_index;
using namespace fieldwick_walk;

// The counting call's callbacks for the machine's own deliveries: data is the csv_counts.
void count_field(void *, size_t, void *data) { ++static_cast<csv_counts *>(data)->fields; }
void count_record(int, void *data) { ++static_cast<csv_counts *>(data)->records; }

// The default byte classes with this call's delimiter and quote byte, for Machine::step.
struct DefaultClasses {
    unsigned char delim, quote;
    bool is_delim(unsigned char c) const { return c == delim; }
    bool is_quote(unsigned char c) const { return c == quote; }
    bool is_space(unsigned char c) const { return c == 0x20 || c == 0x09; }
    bool is_term(unsigned char c) const { return c == 0x0D || c == 0x0A; }
};

// Invariant 3: where the index's classes are the machine's. A delimiter that is a space acts
// as a delimiter in every state, so it is simply not a space to the index.
bool walkable(const csv_parser *p) {
    const DefaultClasses c{p->delim_byte, p->quote_byte};
    return !p->space_func && !p->term_func && !c.is_term(c.delim) && c.delim != c.quote &&
           !c.is_space(c.quote) && !c.is_term(c.quote);
}

// Mode: how the plain fields go out (walk_modes.h); the same walk is built for each.
template <class Mode>
class Walker {
public:
    // counts: the counting call's, whose deliveries m counts through count_field and
    // count_record; null for csv_parse.
    Walker(const Machine &m, const unsigned char *in, size_t len, const DefaultClasses &cls,
           csv_counts *counts)
        : m_(m),
          in_(in),
          len_(len),
          cls_(cls),
          index_(in, len, cls.delim, cls.quote),
          counts_(counts) {}

    // The whole input; returns the bytes consumed, the working copies written back.
    size_t walk() {
        size_t i = 0;
        while (i < len_) {
            if (!m_.room()) break;
            bool moved = false;
            if (m_.state == STATE_ROW_START || m_.state == STATE_FIELD_START)
                moved = fields(i);
            else if (m_.state == STATE_IN_FIELD)
                moved = m_.quoted ? quoted_run(i) : unquoted_run(i);
            if (moved) continue;
            if (!m_.step(cls_, in_[i])) break;
            ++i;
        }
        m_.write_back();
        return i;
    }

    // The plain fields that end at todo's stops in the block at in[base], whose opening quotes
    // and pairs' second bytes are those of opens, copied and delivered (the Seen mode's take).
    // Plain: the block has no quote byte, and two more follow it. false when a callback cut
    // the room.
    template <bool Whole, bool Plain>
    FIELDWICK_INLINE bool copy_fields(Walk &w, size_t base, uint64_t todo, uint64_t opens) {
        if (Plain) return copy_unquoted_fields(w, base, todo);
        unsigned p = w.start > base ? static_cast<unsigned>(w.start - base) : 0;
        bool room = true;
        if (w.start < base) {
            const unsigned e = lowest(todo);
            room =
                crossing_field(w.d, w.start, w.quoted, w.pairs || (opens & below_bit(e)), base + e);
            todo &= todo - 1;
            opens &= from_bit(e);
            p = e + 1;
        }
        // The fields that lie wholly in this block.
        if (room && todo) {
            const unsigned char *block = in_ + base;
            if (Whole || base + 128 <= len_)
                room = opens ? quoted_fields<true>(w.d, block, todo, p, opens)
                             : unquoted_fields<true>(w.d, block, todo, p);
            else
                room = opens ? quoted_fields<false>(w.d, block, todo, p, opens)
                             : unquoted_fields<false>(w.d, block, todo, p);
        }
        if (p > 0) {
            w.start = base + p;
            w.pairs = false;
            w.quoted = p < 64 && ((opens >> p) & 1);
        }
        return room;
    }

private:
    // copy_fields in a block without quote bytes that two more follow: the common case of
    // unquoted data, whose first field may have begun before the block.
    FIELDWICK_INLINE bool copy_unquoted_fields(Walk &w, size_t at, uint64_t todo) {
        const unsigned e = lowest(todo);
        const size_t n = at + e - w.start;
        bool go;
        todo &= todo - 1;
        if (w.quoted) {
            go = crossing_field(w.d, w.start, true, w.pairs, at + e);
        } else {
            if (n < 64)
                copy_short<true>(w.d.buf(), in_ + w.start, n);
            else
                copy_field(w.d.buf(), w.d.limit(), in_ + w.start, n, 0, in_ + len_);
            go = w.d.field(n, n == 0, in_[at + e]);
        }
        unsigned p = e + 1;
        if (go && todo) go = unquoted_fields<true>(w.d, in_ + at, todo, p);
        w.start = at + p;
        w.quoted = w.pairs = false;
        return go;
    }

    // At a field's start, nothing held: plain fields one after another, from the stops of the
    // index, block after block (invariant 4 gives the carry at in[i]). false when none was
    // taken; the byte at in[i] is then the machine's.
    bool fields(size_t &i) {
        if (!ready(in_[i])) return false;
        Walk w{Delivery(m_, cls_.delim, counts_), i, i, false, false, Carry()};
        // The block of in[i], then whole blocks in a loop of their own while two more follow
        // them, then the last ones.
        bool go = edge_block(w) && whole_blocks(w);
        while (go && w.at < len_) go = edge_block(w);
        w.d.give_back(m_);
        const bool moved = w.start != i;
        i = w.start;
        return moved;
    }

    // The blocks from walk.at on while two more follow them: every copy may move 64 bytes,
    // and the walk is kept in locals of its own. false when the walk ends.
    __attribute__((noinline)) bool whole_blocks(Walk &walk) {
        Walk w = walk;
        bool go = true;
        while (go && w.at + 128 <= len_) {
            Masks b = index_.scan_knowing<Mode::masks>(w.at);
            if (w.carry.inside && !b.quotes) {
                // A block wholly inside a quoted field, and likely more behind it: up to the
                // first with a quote byte, the quote bytes alone tell. Those that would take
                // the field to the room are looked at one by one.
                go = inside_block(w);
                if (go) {
                    const size_t room_end = w.start + w.d.limit() - 64;
                    w.at =
                        index_.next_with_quote(w.at, room_end < len_ - 127 ? room_end : len_ - 127);
                }
                continue;
            }
            // Where one block has no quote byte the next is likely to have none either.
            while (!b.quotes && !w.carry.inside) {
                go = plain_block(w, b);
                if (!go || w.at + 128 > len_) break;
                b = index_.scan_knowing<Mode::masks>(w.at);
            }
            if (go && w.at + 128 <= len_) go = block<true>(w, b);
            if (!go) index_.keep(w.at - 64, b, Mode::masks);  // for the machine's steps
        }
        walk = w;
        return go;
    }

    // A block that lies wholly inside the quoted field at in[start]: its quote mask is enough.
    bool inside_block(Walk &w) const {
        if (w.at + 64 - w.start >= w.d.limit()) return false;
        w.carry.close = w.carry.blank = false;
        w.at += 64;
        return true;
    }

    // One block of the walk, from w.at, which may be anywhere in the block but at its end; the
    // first and the last of a call's blocks.
    bool edge_block(Walk &w) {
        if (w.carry.inside && w.at + 64 < len_ && !index_.quotes(w.at)) return inside_block(w);
        return block<false>(w, index_.at_knowing<Mode::masks>(w.at));
    }

    // A whole block without a quote byte, none open before it: none of the quote parity's
    // work (the common case of unquoted data). false when the walk ends in it.
    FIELDWICK_INLINE bool plain_block(Walk &w, const Masks &b) {
        const size_t at = w.at;
        uint64_t todo = b.stops;
        // The block before could not see its last byte's successor: this block's first.
        uint64_t weigh = uint64_t(w.carry.close) & ~todo;
        const bool field_at_0 = w.start == at;
        const Edges edges{~uint64_t(0),
                          todo,
                          todo << 1 | uint64_t(field_at_0),
                          b.terms,
                          w.carry.blank,
                          field_at_0 && w.d.state == STATE_ROW_START,
                          0};
        weigh |= Mode::weigh_blanks(b, edges);
        if (weigh) todo &= below_bit(lowest(weigh));
        bool go = true;
        if (todo) {
            // The first field's length, which may begin in a block before.
            if (at + lowest(todo) - w.start >= w.d.limit())
                go = false;
            else
                go = Mode::template take<true, true>(*this, w, in_, at, todo, 0, b.terms);
        }
        if (go && (weigh || at + 64 - w.start >= w.d.limit())) go = false;
        w.carry.close = false;
        w.carry.blank = Mode::last_blank(b);
        w.at = at + 64;
        return go;
    }

    // One block of the walk, from w.at, with the block's masks. Whole: w.at starts a block
    // that two more follow. false when the walk ends in it: at a weighed field, a field that
    // would reach the room, a callback that cut the room, or the input's end.
    template <bool Whole>
    FIELDWICK_INLINE bool block(Walk &w, const Masks &b) {
        const size_t at = w.at;
        const size_t base = Whole ? at : index_.base();
        const size_t end = Whole || len_ - base >= 64 ? base + 64 : len_;
        const unsigned f = Whole ? 0 : static_cast<unsigned>(at - base);
        const Structure s = structure<Mode>(b, f, w.start == at,
                                            w.start == at && w.d.state == STATE_ROW_START, w.carry);
        if (w.start == at) w.quoted = (s.opens >> f) & 1;
        // The fields whose stops lie below the first weighed bit.
        uint64_t todo = s.weighed < 64 ? s.stops & below_bit(s.weighed) : s.stops;
        bool go = true;
        if (todo) {
            // Only a field that began in a block before can reach the room, which is above 64
            // bytes.
            if (w.start < base && base + lowest(todo) - w.start >= w.d.limit())
                go = false;
            else
                go = Mode::template take<Whole, false>(*this, w, in_, base, todo, s.opens, b.terms);
        }
        if (go && (s.weighed < 64 || end == len_)) go = false;  // the field is the machine's
        if (go && w.start < end) {
            // The field at in[start] goes on into the next block.
            if (end - w.start >= w.d.limit()) {
                go = false;
            } else if (Mode::copies && s.opens) {
                // Its pairs' second bytes here; its own opening quote is none.
                const size_t part = w.start > base ? w.start : base;
                w.pairs = w.pairs || ((s.opens >> (part - base)) & ~uint64_t(part == w.start));
            }
        }
        w.carry = s.out;
        w.at = end;
        return go;
    }

    // The field that began at in[start], in a block before its stop at in[stop], which lies
    // below the room. pairs: whether a doubled pair lies in it. false when a callback cut the
    // room.
    FIELDWICK_INLINE bool crossing_field(Delivery &d, size_t start, bool quoted, bool pairs,
                                         size_t stop) const {
        const size_t n = stop - start;
        if (!quoted) {
            copy_field(d.buf(), d.limit(), in_ + start, n, 0, in_ + len_);
            return d.field(n, false, in_[stop]);
        }
        // Without its quote bytes; the closing one the machine holds is no part of it.
        size_t kept = n - 2;
        if (pairs && n < 64 && start + 64 <= len_) {
            // A short one in pieces between the bytes that its own quote mask says open: its
            // opening quote and the pairs' second bytes (the parity, as in structure).
            const uint64_t q = index_.quotes(start) & below_bit(static_cast<unsigned>(n));
            kept = copy_skipping(d.buf(), d.limit(), in_ + start, n, q & inside_quotes(q), 0,
                                 in_ + len_) -
                   1;
            return d.field(kept, false, in_[stop]);
        }
        copy_field(d.buf(), d.limit(), in_ + start + 1, kept, 0, in_ + len_);
        if (pairs) kept = drop_pair_seconds(d.buf(), kept, cls_.quote);
        return d.field(kept, false, in_[stop]);
    }

    // The plain fields of a block without quote bytes that end at todo's stops, the first one
    // from bit p of the block at `block`; p moves behind each. false when a callback cut the
    // room: todo then keeps the stops not taken. Far: 64 bytes of input lie behind the block,
    // for copy_short.
    template <bool Far>
    FIELDWICK_INLINE static bool unquoted_fields(Delivery &d, const unsigned char *block,
                                                 uint64_t &todo, unsigned &p) {
        do {
            const unsigned e = lowest(todo);
            todo &= todo - 1;
            const size_t n = e - p;
            copy_short<Far>(d.buf(), block + p, n);
            const bool empty = e == p;
            p = e + 1;
            if (!d.field(n, empty, block[e])) return false;
        } while (todo);
        return true;
    }

    // The same for a block with quote bytes, whose fields may be in the plain quoted form:
    // opens marks their opening quotes and the second byte of each doubled pair, none below p.
    template <bool Far>
    FIELDWICK_INLINE bool quoted_fields(Delivery &d, const unsigned char *block, uint64_t &todo,
                                        unsigned &p, uint64_t opens) const {
        do {
            const unsigned e = lowest(todo);
            todo &= todo - 1;
            const uint64_t skip = opens & below_bit(e);
            opens ^= skip;
            size_t n = e - p;
            const bool empty = n == 0;
            if (!skip) {
                copy_short<Far>(d.buf(), block + p, n);
            } else if (!(skip & (skip - 1))) {
                // Quoted, with no pair: without its quote bytes; the closing one is held.
                copy_short<Far>(d.buf(), block + p + 1, n - 1);
                n -= 2;
            } else {
                n = copy_skipping(d.buf(), 64, block + p, n, skip >> p, 0, in_ + len_) - 1;
            }
            p = e + 1;
            if (!d.field(n, empty, block[e])) return false;
        } while (todo);
        return true;
    }

    // Whether a field that starts with c may be taken whole: the room is above a block (the
    // default room never falls below 127 bytes; a smaller one is the runs' and the machine's),
    // and c is not a space that the machine skips.
    bool ready(unsigned char c) const {
        return m_.limit > 64 && (!cls_.is_space(c) || c == cls_.delim);
    }

    // The end of the run from in[i] that stops at a byte of `which` (masks from the index),
    // or at cap.
    template <class Which>
    size_t run_end(size_t i, size_t cap, Which which) {
        size_t j = i;
        for (;;) {
            const Masks &b = index_.at(j);
            const size_t base = index_.base();
            const uint64_t hits = which(b) & from_bit(static_cast<unsigned>(j - base));
            if (hits) return base + lowest(hits) < cap ? base + lowest(hits) : cap;
            j = base + 64;
            if (j >= cap) return cap;
        }
    }

    // The next quote byte from in[i], or cap: the index's quote masks alone, block by block.
    size_t quote_end(size_t i, size_t cap) {
        while (i + 64 <= cap) {
            const uint64_t q = index_.quotes(i);
            if (q) return i + lowest(q);
            i += 64;
        }
        return run_end(i, cap, [](const Masks &b) { return b.quotes; });
    }

    size_t cap(size_t i) const {
        const size_t room = m_.limit - m_.flen;  // above 0: the room test has passed
        return len_ - i < room ? len_ : i + room;
    }

    void append(size_t i, size_t j) {
        std::memcpy(m_.buf + m_.flen, in_ + i, j - i);
        m_.flen += j - i;
    }

    // Inside a quoted field: the run to the next quote byte, which is the machine's.
    bool quoted_run(size_t &i) {
        if (in_[i] == cls_.quote) return false;
        const size_t j = quote_end(i, cap(i));
        append(i, j);
        i = j;
        return true;
    }

    // Inside an unquoted field: the run to the next delimiter, terminator or quote byte. Its
    // trailing spaces are left to the machine, which counts them (invariant 6).
    bool unquoted_run(size_t &i) {
        size_t j = run_end(i, cap(i), [](const Masks &b) { return b.stops | b.quotes; });
        while (j > i && cls_.is_space(in_[j - 1])) --j;
        if (j == i) return false;
        append(i, j);
        m_.spaces = 0;
        i = j;
        return true;
    }

    Machine m_;  // a copy of its own, which the compiler may keep in registers
    const unsigned char *in_;
    size_t len_;
    DefaultClasses cls_;
    Index index_;
    csv_counts *const counts_;
};

// counts: the counting call's, which cb1, cb2 and data then count into; else null. The mode
// is fixed for the call (walk_modes.h): nothing can change it without a callback.
size_t parse_indexed(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                     csv_record_callback cb2, void *data, csv_counts *counts) {
    if (len == 0) return 0;
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(s);
    const DefaultClasses cls{p->delim_byte, p->quote_byte};
    if (counts) return Walker<Count>(m, in, len, cls, counts).walk();
    if (!cb1 && !cb2 && !(m.opts & CSV_OPT_NUL_TERMINATE))
        return Walker<Unseen>(m, in, len, cls, nullptr).walk();
    return Walker<Seen>(m, in, len, cls, nullptr).walk();
}

}  // namespace

extern "C" {

size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                 csv_record_callback cb2, void *data) {
    if (walkable(p)) return parse_indexed(p, s, len, cb1, cb2, data, nullptr);
    return parse_plain(p, s, len, cb1, cb2, data);
}

size_t csv_count(csv_parser *p, const void *s, size_t len, csv_counts *counts) {
    if (!counts) return csv_parse(p, s, len, nullptr, nullptr, nullptr);
    if (walkable(p)) return parse_indexed(p, s, len, count_field, count_record, counts, counts);
    return parse_plain(p, s, len, count_field, count_record, counts);
}

int csv_fini(csv_parser *p, csv_field_callback cb1, csv_record_callback cb2, void *data) {
    if (!p) return -1;

    const int state = p->parse_state;
    const unsigned char opts = p->opts;
    if (state == STATE_IN_FIELD && p->field_quoted && (opts & CSV_OPT_STRICT) &&
        (opts & CSV_OPT_STRICT_END)) {
        p->error_status = CSV_STATUS_PARSE;
        return -1;
    }

    if (state != STATE_ROW_START) {
        size_t n = p->field_len - p->trailing_spaces;
        if (state == STATE_QUOTE_SEEN)
            n -= 1;
        else if (state == STATE_FIELD_START)
            n = 0;

        // The NUL behind the field needs a byte of room that nothing reserved if the option was
        // switched on after the last byte was parsed, and a buffer released by csv_free in the
        // middle of a field must be replaced before its bytes are handed out.
        const size_t nul = nul_room(opts);
        if (!p->field_buf && n + nul > 0) {
            if (cover_released_bytes(p, n, nul) != 0) return -1;
        } else if (nul && grow_beyond(p, n) != 0) {
            return -1;
        }
        if (nul) p->field_buf[n] = 0;
        if (cb1) cb1(p->field_buf, n, data);
        if (cb2) cb2(-1, data);
    }

    p->error_status = CSV_STATUS_OK;
    p->field_len = 0;
    p->field_quoted = 0;
    p->trailing_spaces = 0;
    p->parse_state = STATE_ROW_START;
    return 0;
}

int csv_fini_count(csv_parser *p, csv_counts *counts) {
    if (!counts) return csv_fini(p, nullptr, nullptr, nullptr);
    return csv_fini(p, count_field, count_record, counts);
}

}  // extern "C"
