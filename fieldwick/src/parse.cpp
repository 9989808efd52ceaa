// The streaming parse state machine: csv_parse and csv_fini, csv_count and csv_fini_count.
//
// csv_parse has two engines. The plain one (parse_plain in machine.h) takes every byte through
// Machine::step, the only statement of what the bytes mean. The fast one, here, walks a
// structural index of the call's input (index.h) and hands Machine::step every byte whose
// meaning is not plain from the index alone. csv_count runs the same two engines, counting the
// deliveries instead of making them.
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

#include "fieldwick.h"
#include "index.h"
#include "machine.h"

namespace {

using namespace fieldwick_machine;
using namespace fieldwick_index;

// How the walker hands out its plain fields: through the callbacks (SEEN); not at all, where
// nothing a delivery does can be seen (UNSEEN, invariant 9); or as counts alone (COUNT,
// invariants 12 and 13).
enum Mode { UNSEEN, SEEN, COUNT };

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

class Walker {
public:
    // counts: the counting call's, whose deliveries m counts through count_field and
    // count_record; null for csv_parse.
    Walker(const Machine &m, const unsigned char *in, size_t len, const DefaultClasses &cls,
           csv_counts *counts)
        : m_(m), in_(in), len_(len), cls_(cls), index_(in, len, cls.delim, cls.quote),
          counts_(counts),
          mode_(counts                                                      ? COUNT
                : !m.cb1 && !m.cb2 && !(m.opts & CSV_OPT_NUL_TERMINATE) ? UNSEEN
                                                                            : SEEN) {}

    // The whole input; returns the bytes consumed, the working copies written back.
    size_t walk() {
        size_t i = 0;
        while (i < len_) {
            if (!m_.room()) break;
            bool moved = false;
            if (m_.state == STATE_ROW_START || m_.state == STATE_FIELD_START)
                moved = mode_ == SEEN     ? fields<SEEN>(i)
                        : mode_ == UNSEEN ? fields<UNSEEN>(i)
                                          : fields<COUNT>(i);
            else if (m_.state == STATE_IN_FIELD)
                moved = m_.quoted ? quoted_run(i) : unquoted_run(i);
            if (moved) continue;
            if (!m_.step(cls_, in_[i])) break;
            ++i;
        }
        m_.write_back();
        return i;
    }

private:
    // What the walk of plain fields needs to deliver them, taken from the machine when the
    // walk starts and given back when it ends. The buffer, its size and the option bits it
    // reads from the record each time (invariant 10): no dearer than keeping copies, which the
    // callbacks would make stale. Its deliveries are the machine's, less the room test: as
    // long as the room is above a block, no field within a block reaches it (invariant 7).
    struct Delivery {
        csv_parser *record;
        csv_field_callback cb1;
        csv_record_callback cb2;
        void *data;
        unsigned char delim;
        int state;
        csv_counts *counts;  // COUNT: where the walk's own counts go
        uint64_t fields = 0, records = 0;  // COUNT: the walk's own counts so far

        // A callback that is not set is one that does nothing: calling it changes nothing
        // anyone sees, and spares a test a field.
        static void no_field(void *, size_t, void *) {}
        static void no_record(int, void *) {}

        Delivery(const Machine &m, unsigned char delimiter, csv_counts *c)
            : record(m.p), cb1(m.cb1 ? m.cb1 : no_field), cb2(m.cb2 ? m.cb2 : no_record),
              data(m.data), delim(delimiter), state(m.state), counts(c) {}

        unsigned char *buf() const { return record->field_buf; }
        // Above 64 bytes while the walk goes on.
        size_t limit() const { return record->buffer_size - nul_room(record->opts); }
        // false when the room may be at a block or less: a buffer of more than 65 bytes has
        // more than 64 bytes of room with or without the NUL.
        bool roomy() const { return record->buffer_size > 65; }

        FIELDWICK_INLINE bool deliver(size_t n) {
            unsigned char *buf = record->field_buf;
            if (record->opts & CSV_OPT_NUL_TERMINATE) buf[n] = 0;
            cb1(buf, n, data);
            return roomy();
        }
        FIELDWICK_INLINE bool end_record(unsigned char c) {
            cb2(c, data);
            return roomy();
        }

        // The delivery of a plain field of n bytes, already in the buffer without its quoting,
        // and what its stop c does. empty: the field has no byte at all, so that a terminator
        // at the start of a record is an empty line. false when a callback cut the room.
        FIELDWICK_INLINE bool field(size_t n, bool empty, unsigned char c) {
            if (c == delim) {
                state = STATE_FIELD_START;
                return deliver(n);
            }
            if (state == STATE_FIELD_START || !empty) {
                state = STATE_ROW_START;
                const bool room = deliver(n);  // the record ends whatever the room
                return end_record(c) && room;
            }
            // An empty line, or the LF of a CR LF pair.
            return !(record->opts & CSV_OPT_ALL_NEWLINES) || end_record(c);
        }

        void give_back(Machine &m) const {
            m.state = state;
            m.after_callback();  // the record as the last callback left it
            if (counts) {
                counts->fields += fields;
                counts->records += records;
            }
        }
    };

    // What a block's last byte tells the next block's first.
    struct Carry {
        uint64_t inside = 0;  // all ones when the block ended inside quotes
        bool close = false, blank = false;  // its last byte's class
    };

    // Where the walk of plain fields stands: before the byte at `at`, the start of a block
    // but where the walk began, taking the field at in[start].
    struct Walk {
        Delivery d;
        size_t at, start;
        bool quoted;  // whether the field at in[start] opened with a quote byte
        bool pairs;  // whether a doubled pair lies in it before `at`
        Carry carry;  // what the byte before `at` tells
    };

    // At a field's start, nothing held: plain fields one after another, from the stops of the
    // index, block after block (invariant 4 gives the carry at in[i]). false when none was
    // taken; the byte at in[i] is then the machine's. M: how the fields go out; the same walk
    // is built for all three, the unseen and counting ones without the copies.
    template <int M>
    bool fields(size_t &i) {
        if (!ready(in_[i])) return false;
        Walk w{Delivery(m_, cls_.delim, M == COUNT ? counts_ : nullptr), i, i, false, false,
               Carry()};
        // The block of in[i], then whole blocks in a loop of their own while two more follow
        // them, then the last ones.
        bool go = edge_block<M>(w) && whole_blocks<M>(w);
        while (go && w.at < len_) go = edge_block<M>(w);
        w.d.give_back(m_);
        const bool moved = w.start != i;
        i = w.start;
        return moved;
    }

    // The blocks from walk.at on while two more follow them: every copy may move 64 bytes,
    // and the walk is kept in locals of its own. false when the walk ends.
    template <int M>
    __attribute__((noinline)) bool whole_blocks(Walk &walk) {
        constexpr Index::Known known = M == COUNT  ? Index::KNOW_TERMS
                                       : M == SEEN ? Index::KNOW_BLANKS
                                                   : Index::KNOW_NONE;
        Walk w = walk;
        bool go = true;
        while (go && w.at + 128 <= len_) {
            Masks b = index_.scan<M != UNSEEN, M == COUNT>(w.at);
            if (w.carry.inside && !b.quotes) {
                // A block wholly inside a quoted field, and likely more behind it: up to the
                // first with a quote byte, the quote bytes alone tell. Those that would take
                // the field to the room are looked at one by one.
                go = inside_block(w);
                if (go) {
                    const size_t room_end = w.start + w.d.limit() - 64;
                    w.at = index_.next_with_quote(w.at, room_end < len_ - 127 ? room_end
                                                                              : len_ - 127);
                }
                continue;
            }
            // Where one block has no quote byte the next is likely to have none either.
            while (!b.quotes && !w.carry.inside) {
                go = plain_block<M>(w, b);
                if (!go || w.at + 128 > len_) break;
                b = index_.scan<M != UNSEEN, M == COUNT>(w.at);
            }
            if (go && w.at + 128 <= len_) go = block<M, true>(w, b);
            if (!go) index_.keep(w.at - 64, b, known);  // for the machine's steps that follow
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
    template <int M>
    bool edge_block(Walk &w) {
        if (w.carry.inside && w.at + 64 < len_ && !index_.quotes(w.at)) return inside_block(w);
        return block<M, false>(w, M == SEEN     ? index_.at_with_blanks(w.at)
                                  : M == COUNT ? index_.at_with_terms(w.at)
                                               : index_.at(w.at));
    }

    // A whole block without a quote byte, none open before it: none of the quote parity's
    // work (the common case of unquoted data). false when the walk ends in it.
    template <int M>
    FIELDWICK_INLINE bool plain_block(Walk &w, const Masks &b) {
        constexpr bool Seen = M == SEEN;
        const size_t at = w.at;
        uint64_t todo = b.stops;
        // The block before could not see its last byte's successor: this block's first.
        uint64_t weigh = uint64_t(w.carry.close) & ~todo;
        if (Seen) {
            const uint64_t starts = todo << 1 | uint64_t(w.start == at);
            weigh |= (b.blanks & (starts | todo >> 1)) | (uint64_t(w.carry.blank) & todo);
        }
        // Counting, a record that starts with a blank may be an empty line (count_last).
        if (M == COUNT)
            weigh |= b.blanks &
                     row_starts(b.terms, w.start == at && w.d.state == STATE_ROW_START, 0);
        if (weigh) todo &= below_bit(lowest(weigh));
        bool go = true;
        if (todo) {
            const unsigned e = lowest(todo);
            const size_t n = at + e - w.start;  // the first field's, which may begin before
            if (n >= w.d.limit()) {
                go = false;
            } else if (M == UNSEEN) {
                take_last(w.d, at, todo, w.start);
            } else if (M == COUNT) {
                count_last(w.d, at, todo, w.start, b.terms);
            } else {
                todo &= todo - 1;
                if (w.quoted) {
                    go = crossing_field(w.d, w.start, true, w.pairs, at + e);
                } else {
                    if (n < 64)
                        copy_short<true>(w.d.buf(), in_ + w.start, n);
                    else
                        copy_field(w.d.buf(), w.d.limit(), in_ + w.start, n, 0);
                    go = w.d.field(n, n == 0, in_[at + e]);
                }
                unsigned p = e + 1;
                if (go && todo) go = unquoted_fields<true>(w.d, in_ + at, todo, p);
                w.start = at + p;
                w.quoted = w.pairs = false;
            }
        }
        if (go && (weigh || at + 64 - w.start >= w.d.limit())) go = false;
        w.carry.close = false;
        w.carry.blank = Seen && (b.blanks >> 63);
        w.at = at + 64;
        return go;
    }

    // One block of the walk, from w.at, with the block's masks. Whole: w.at starts a block
    // that two more follow. false when the walk ends in it: at a weighed field, a field that
    // would reach the room, a callback that cut the room, or the input's end.
    template <int M, bool Whole>
    FIELDWICK_INLINE bool block(Walk &w, const Masks &b) {
        constexpr bool Seen = M == SEEN;
        const size_t at = w.at;
        const size_t base = Whole ? at : index_.base();
        const size_t end = Whole || len_ - base >= 64 ? base + 64 : len_;
        const unsigned f = Whole ? 0 : static_cast<unsigned>(at - base);
        const Structure s = structure<M>(b, f, w.start == at,
                                         w.start == at && w.d.state == STATE_ROW_START, w.carry);
        if (w.start == at) w.quoted = (s.opens >> f) & 1;
        // The fields whose stops lie below the first weighed bit.
        uint64_t todo = s.weighed < 64 ? s.stops & below_bit(s.weighed) : s.stops;
        bool go = true;
        if (todo) {
            // Only a field that began in a block before can reach the room, which is above 64
            // bytes.
            if (w.start < base && base + lowest(todo) - w.start >= w.d.limit()) {
                go = false;
            } else if (M == UNSEEN) {
                take_last(w.d, base, todo, w.start);
            } else if (M == COUNT) {
                count_last(w.d, base, todo, w.start, b.terms);
            } else {
                go = block_fields<Whole>(w, base, todo, s.opens);
            }
        }
        if (go && (s.weighed < 64 || end == len_)) go = false;  // the field is the machine's
        if (go && w.start < end) {
            // The field at in[start] goes on into the next block.
            if (end - w.start >= w.d.limit()) {
                go = false;
            } else if (Seen && s.opens) {
                // Its pairs' second bytes here; its own opening quote is none.
                const size_t part = w.start > base ? w.start : base;
                w.pairs = w.pairs || ((s.opens >> (part - base)) & ~uint64_t(part == w.start));
            }
        }
        w.carry = s.out;
        w.at = end;
        return go;
    }

    // The plain fields that end at todo's stops in the block at in[base], whose opening quotes
    // and pairs' second bytes are those of opens. false when a callback cut the room.
    template <bool Whole>
    FIELDWICK_INLINE bool block_fields(Walk &w, size_t base, uint64_t todo, uint64_t opens) {
        unsigned p = w.start > base ? static_cast<unsigned>(w.start - base) : 0;
        bool room = true;
        if (w.start < base) {
            const unsigned e = lowest(todo);
            room = crossing_field(w.d, w.start, w.quoted, w.pairs || (opens & below_bit(e)),
                                  base + e);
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

    // Without a delivery seen, the fields that end at todo's stops in the block at in[base]:
    // only the state after the last is left to see (invariant 9), and nothing can change the
    // room without a callback.
    void take_last(Delivery &d, size_t base, uint64_t todo, size_t &start) const {
        const unsigned last = highest(todo);
        d.state = in_[base + last] == cls_.delim ? STATE_FIELD_START : STATE_ROW_START;
        start = base + last + 1;
    }

    // Counting, the same fields, and the deliveries they make (invariant 13): every stop
    // delivers a field and every terminator a record, but a terminator that ends an empty line
    // delivers no field, and a record only with CSV_OPT_ALL_NEWLINES. An empty line ends at a
    // terminator right behind another, or at the field at in[start] when that one starts a
    // record and is empty; a line of blanks alone is weighed (row_starts).
    void count_last(Delivery &d, size_t base, uint64_t todo, size_t &start,
                    uint64_t terms) const {
        const uint64_t ends = terms & todo;
        const bool at_row = start >= base && d.state == STATE_ROW_START;
        const uint64_t empty =
            ends & row_starts(ends, at_row, static_cast<unsigned>(start - base));
        d.fields += count_bits(todo);
        d.records += count_bits(ends);
        if (empty) {  // rare but in CR LF data
            const unsigned lines = count_bits(empty);
            d.fields -= lines;
            if (!(d.record->opts & CSV_OPT_ALL_NEWLINES)) d.records -= lines;
        }
        take_last(d, base, todo, start);
    }

    // The bits of the bytes that start a record: those behind the terminators `ends`, and bit
    // `first` when `at_first`.
    static uint64_t row_starts(uint64_t ends, bool at_first, unsigned first) {
        return ends << 1 | (uint64_t(at_first) << (first & 63));
    }

    // Without the popcnt instruction in the build the builtin is a call into the compiler's
    // runtime, dearer than these few operations inline.
    static unsigned count_bits(uint64_t x) {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
        return static_cast<unsigned>(__builtin_popcountll(x));
#else
        x -= (x >> 1) & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
    }

    // The field that began at in[start], in a block before its stop at in[stop], which lies
    // below the room. pairs: whether a doubled pair lies in it. false when a callback cut the
    // room.
    FIELDWICK_INLINE bool crossing_field(Delivery &d, size_t start, bool quoted, bool pairs,
                                         size_t stop) const {
        const size_t n = stop - start;
        if (!quoted) {
            copy_field(d.buf(), d.limit(), in_ + start, n, 0);
            return d.field(n, false, in_[stop]);
        }
        // Without its quote bytes; the closing one the machine holds is no part of it.
        size_t kept = n - 2;
        if (pairs && n < 64 && start + 64 <= len_) {
            // A short one in pieces between the bytes that its own quote mask says open: its
            // opening quote and the pairs' second bytes (the parity, as in structure).
            const uint64_t q = index_.quotes(start) & below_bit(static_cast<unsigned>(n));
            kept = copy_skipping(d.buf(), d.limit(), in_ + start, n, q & inside_quotes(q), 0) - 1;
            return d.field(kept, false, in_[stop]);
        }
        copy_field(d.buf(), d.limit(), in_ + start + 1, kept, 0);
        if (pairs) kept = drop_pair_seconds(d.buf(), kept);
        return d.field(kept, false, in_[stop]);
    }

    // The content of a plain quoted field, n bytes at buf, in which every quote byte is one of
    // a doubled pair, as the machine holds it: each pair as its first byte. Returns the new
    // length.
    size_t drop_pair_seconds(unsigned char *buf, size_t n) const {
        size_t kept = 0, at = 0;
        for (;;) {
            const void *q = std::memchr(buf + at, cls_.quote, n - at);
            const size_t to =
                q ? static_cast<size_t>(static_cast<const unsigned char *>(q) - buf) + 1 : n;
            std::memmove(buf + kept, buf + at, to - at);
            kept += to - at;
            if (!q) return kept;
            at = to + 1;
        }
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
                n = copy_skipping(d.buf(), 64, block + p, n, skip >> p, 0) - 1;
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

    // A block's structure from bit f on (bits below f are not the walk's).
    struct Structure {
        uint64_t opens, stops;
        unsigned weighed;  // the first bit of a field that is not plain, or 64
        Carry out;
    };

    // The stops outside quotes, and the evidence that a field is not plain (invariant 5): a
    // quote byte that opens anywhere but at a field's start or right behind a closing one; a
    // closing quote followed by anything but a stop or an opening quote (a doubled pair); a
    // blank at a field's end, where a delivery can be seen (without callbacks the machine's
    // skipped and trimmed spaces change nothing anyone sees). field_at_f: a field starts at
    // bit f; else f is 0 and the block goes on from the carry of the block before.
    template <int M>
    static Structure structure(const Masks &b, unsigned f, bool field_at_f, bool row_at_f,
                               const Carry &c) {
        constexpr bool Seen = M == SEEN;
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
        uint64_t blanks = 0;
        if (Seen) {
            blanks = b.blanks & live;
            const uint64_t starts = (s.stops << 1) | (uint64_t(field_at_f) << f);
            weigh |= (blanks & (starts | s.stops >> 1)) | (uint64_t(c.blank) & s.stops);
        }
        // Counting, only a record that starts with a blank is weighed: it may be an empty line.
        if (M == COUNT) weigh |= b.blanks & live & row_starts(b.terms & s.stops, row_at_f, f);
        s.weighed = weigh ? lowest(weigh) : 64;
        s.out.close = (closes >> 63) & 1;
        s.out.blank = (blanks >> 63) & 1;
        return s;
    }

    // The n bytes from `from`, but those marked in skip (bit 0 for from[0]; n <= 64), into
    // buf, which holds `room` bytes, from byte `to` on; returns how many. A plain field's
    // opening quote bytes are all it drops: its own first byte, and the second of each doubled
    // pair.
    size_t copy_skipping(unsigned char *buf, size_t room, const unsigned char *from, size_t n,
                         uint64_t skip, size_t to) const {
        skip &= n < 64 ? below_bit(static_cast<unsigned>(n)) : ~uint64_t(0);
        if (skip & 1) {  // a field's own opening quote
            ++from;
            --n;
            skip >>= 1;
        }
        // Each piece goes in a move that may reach past it: the next piece, or nothing anyone
        // reads, lies there.
        size_t at = 0, done = 0;
        for (; skip; skip &= skip - 1) {
            const size_t k = lowest(skip);
            copy_field(buf, room, from + at, k - at, to + done);
            done += k - at;
            at = k + 1;
        }
        copy_field(buf, room, from + at, n - at, to + done);
        return done + n - at;
    }

    // The n < 64 bytes of a field from `from` to the start of buf, which holds more than 64.
    // Far: the input has 64 bytes behind the field's block, so that the field goes in one move
    // of 64 bytes, without a branch on its length; the bytes behind it mean nothing.
    template <bool Far>
    static void copy_short(unsigned char *buf, const unsigned char *from, size_t n) {
        if (Far) {
            std::memcpy(buf, from, 64);
        } else {
            std::memcpy(buf, from, n);
        }
    }

    // n bytes from `from` into buf, which holds `room` bytes, from byte `to` on. A short field
    // goes in one move of 64 bytes where both the input and the room have them: the bytes
    // behind the field's mean nothing.
    void copy_field(unsigned char *buf, size_t room, const unsigned char *from, size_t n,
                    size_t to) const {
        const size_t input = static_cast<size_t>(in_ + len_ - from);
        if (n <= 64 && input >= 64 && to + 64 <= room)
            std::memcpy(buf + to, from, 64);
        else
            std::memcpy(buf + to, from, n);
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
    const Mode mode_;  // invariants 9 and 12; nothing can change it without a callback
};

// counts: the counting call's, which cb1, cb2 and data then count into; else null.
size_t parse_indexed(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                     csv_record_callback cb2, void *data, csv_counts *counts) {
    if (len == 0) return 0;
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;
    Walker w(m, static_cast<const unsigned char *>(s), len,
             DefaultClasses{p->delim_byte, p->quote_byte}, counts);
    return w.walk();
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
        if (state == STATE_QUOTE_SEEN) n -= 1;
        else if (state == STATE_FIELD_START) n = 0;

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
