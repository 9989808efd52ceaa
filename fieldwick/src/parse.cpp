// The streaming parse state machine: csv_parse and csv_fini.
//
// csv_parse has two engines. The plain one (parse_plain in machine.h) takes every byte through
// Machine::step, the only statement of what the bytes mean. The fast one, here, walks a
// structural index of the call's input (index.h) and hands Machine::step every byte whose
// meaning is not plain from the index alone.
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
//    space at either end, or the plain quoted form; and shorter than the room left.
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
//
// Glossary:
// - stop: a delimiter or terminator outside quotes, by the quote parity; it ends a field.
// - plain quoted form: a field whose first byte opens quotes, whose last byte (before its stop)
//   closes them, and whose quote bytes between come in doubled pairs.
// - weighed: a field, or a byte, that goes to Machine::step instead of being taken whole.
// - room: bytes that may be held before the room test grows the buffer (Machine::limit).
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
    Walker(const Machine &m, const unsigned char *in, size_t len, const DefaultClasses &cls)
        : m_(m), in_(in), len_(len), cls_(cls), index_(in, len, cls.delim, cls.quote),
          unseen_(!m.cb1 && !m.cb2 && !(m.opts & CSV_OPT_NUL_TERMINATE)),
          field_callback_(m.cb1 != nullptr) {}

    // The whole input; returns the bytes consumed, the working copies written back.
    size_t walk() {
        size_t i = 0;
        while (i < len_) {
            if (!m_.room()) break;
            bool moved = false;
            if (m_.state == STATE_ROW_START || m_.state == STATE_FIELD_START)
                moved = unseen_ ? fields<false>(i) : fields<true>(i);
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
    // At a field's start, nothing held: plain fields one after another, from the stops of the
    // index, block after block (invariant 4 gives the carry at in[i]). false when none was
    // taken; the byte at in[i] is then the machine's. Seen: whether a delivery can be seen
    // (invariant 9); the same walk is built for both, the unseen one without the deliveries'
    // work.
    template <bool Seen>
    bool fields(size_t &i) {
        if (!ready(in_[i])) return false;
        const size_t from = i;
        size_t start = i;  // the first byte of the field being taken
        bool quoted = false;  // whether it opened with a quote byte
        // A field that crosses blocks is copied when its stop is found, from its first byte
        // on, unless a doubled pair lies in it: then piece by piece, as the blocks pass, and
        // `held` counts the bytes copied so far.
        bool piecewise = false;
        size_t held = 0;
        Carry carry;
        for (size_t at = i; at < len_;) {
            if (carry.inside && at + 64 < len_ && !index_.quotes(at)) {
                // The whole block lies inside the quoted field: its quote mask is enough.
                if (at + 64 - start >= m_.limit) break;
                if (piecewise && copies<Seen>()) copy_field(at, 64, held);
                held += 64;
                carry.close = carry.space = false;
                at += 64;
                continue;
            }
            const Masks &b = index_.at(at);
            const size_t base = index_.base();
            const size_t end = len_ - base < 64 ? len_ : base + 64;
            const unsigned f = static_cast<unsigned>(at - base);
            // Spaces matter only at a field's ends, where a delivery is seen: in a block with a
            // stop or a field's first byte, or in front of the next block's first byte.
            const bool ends_here = start == at || ((b.delims | b.terms) & from_bit(f)) != 0;
            const uint64_t spaces = !Seen ? 0
                                    : ends_here ? index_.spaces()
                                    : end == base + 64 && cls_.is_space(in_[base + 63]) &&
                                              in_[base + 63] != cls_.delim
                                        ? uint64_t(1) << 63
                                        : 0;
            const Structure s = structure(b, spaces, f, start == at, carry);
            if (start == at) quoted = (s.opens >> f) & 1;
            // The fields whose stops lie below the first weighed bit.
            uint64_t todo = s.weighed < 64 ? s.stops & ~from_bit(s.weighed) : s.stops;
            if (todo && base + lowest(todo) - start >= m_.limit) break;
            if (!Seen) {
                // Invariant 9. Behind the first, no field of the block reaches the room, which
                // is above 64 bytes and cannot change without a callback.
                if (todo) {
                    const unsigned last = highest(todo);
                    m_.state = ((b.terms >> last) & 1) ? STATE_ROW_START : STATE_FIELD_START;
                    start = base + last + 1;
                    quoted = start < end && ((s.opens >> (last + 1)) & 1);
                }
            } else {
                if (todo && start < base) {
                    // The first field began in a block before. Where no one sees its bytes
                    // their number does not matter either.
                    const unsigned e = lowest(todo);
                    const size_t n = base + e - start;
                    const uint64_t skip = s.opens & ~from_bit(e);  // the pairs' second bytes
                    size_t kept = 0;
                    if (copies<Seen>()) {
                        if (!piecewise && skip) piecewise = copy_head(start, quoted, base, held);
                        if (piecewise) {
                            kept = held + copy_skipping(base, e, skip, held) - quoted;
                        } else {
                            copy_field(start + quoted, n - quoted, 0);
                            kept = n - 2 * quoted;
                        }
                    }
                    finish_field(kept, n == 0, (b.terms >> e) & 1, base + e);
                    todo &= todo - 1;
                    start = base + e + 1;
                    quoted = e < 63 && ((s.opens >> (e + 1)) & 1);
                    piecewise = false;
                }
                // The fields that lie wholly in this block: unquoted, quoted with no pair, or
                // quoted with pairs.
                unsigned p = static_cast<unsigned>(start - base);
                if (!s.opens) {
                    for (; todo && start >= base; todo &= todo - 1) {
                        const unsigned e = lowest(todo);
                        if (m_.limit <= 64) break;  // a callback cut the room: e - p is below 64
                        if (copies<Seen>()) copy_short(base + p, e - p);
                        finish_field(e - p, e == p, (b.terms >> e) & 1, base + e);
                        p = e + 1;
                    }
                }
                for (; todo && start >= base; todo &= todo - 1) {
                    const unsigned e = lowest(todo);
                    const size_t n = e - p;
                    if (m_.limit <= 64) break;  // a callback cut the room: n is below 64
                    const uint64_t skip = (s.opens >> p) & ~from_bit(e - p);
                    size_t kept = n;
                    if (!skip) {
                        if (copies<Seen>()) copy_short(base + p, n);
                    } else if (skip == 1) {
                        if (copies<Seen>()) copy_short(base + p + 1, n - 1);
                        kept = n - 2;  // without its quote bytes; the closing one is held
                    } else {
                        kept = copies<Seen>() ? copy_skipping(base + p, n, skip, 0) - 1 : 0;
                    }
                    finish_field(kept, n == 0, (b.terms >> e) & 1, base + e);
                    p = e + 1;
                }
                if (start >= base) {
                    start = base + p;
                    quoted = p < 64 && ((s.opens >> p) & 1);
                }
                if (todo) break;  // a field that reaches the room
            }
            if (s.weighed < 64 || end == len_) break;  // the field at in[start] is the machine's
            // The field at in[start] goes on into the next block.
            if (start < end) {
                if (end - start >= m_.limit) break;
                const size_t part = start > base ? start : base;
                uint64_t skip = s.opens >> (part - base);  // with its opening quote, if here
                if (copies<Seen>() && !piecewise && (skip & ~uint64_t(part == start)))
                    piecewise = copy_head(start, quoted, part, held);
                if (copies<Seen>() && piecewise)
                    held += copy_skipping(part, end - part, skip, held);
            }
            carry = s.out;
            at = end;
        }
        i = start;
        return i != from;
    }

    // The bytes of the field at in[start] before in[part], where no pair lies, but its opening
    // quote: the start of a piecewise copy. Returns true.
    bool copy_head(size_t start, bool quoted, size_t part, size_t &held) {
        held = part > start ? part - start - quoted : 0;
        if (held) copy_field(start + quoted, held, 0);
        return true;
    }

    // Whether a field that starts with c may be taken whole: the room is above a block (the
    // default room never falls below 127 bytes; a smaller one is the runs' and the machine's),
    // and c is not a space that the machine skips.
    bool ready(unsigned char c) const {
        return m_.limit > 64 && (!cls_.is_space(c) || c == cls_.delim);
    }

    // What a block's last byte tells the next block's first.
    struct Carry {
        uint64_t inside = 0;  // all ones when the block ended inside quotes
        bool stop = false, close = false, space = false;  // its last byte's class
    };

    // A block's structure from bit f on (bits below f are not the walk's).
    struct Structure {
        uint64_t opens, stops;
        unsigned weighed;  // the first bit of a field that is not plain, or 64
        Carry out;
    };

    // The stops outside quotes, and the evidence that a field is not plain (invariant 5): a
    // quote byte that opens anywhere but at a field's start or right behind a closing one; a
    // closing quote followed by anything but a stop or an opening quote (a doubled pair); a
    // space at a field's end, where a delivery can be seen (without callbacks the machine's
    // skipped and trimmed spaces change nothing anyone sees). field_at_f: a field starts at
    // bit f; else f is 0 and the block goes on from the carry of the block before.
    static Structure structure(const Masks &b, uint64_t spaces, unsigned f, bool field_at_f,
                               const Carry &c) {
        const uint64_t live = from_bit(f);
        const uint64_t quotes = b.quotes & live;
        const uint64_t inside = inside_quotes(quotes) ^ c.inside;
        const uint64_t opens = quotes & inside, closes = quotes & ~inside;
        const uint64_t stops = (b.delims | b.terms) & live & ~inside;
        spaces &= live;
        const uint64_t starts = (stops << 1) | (field_at_f ? uint64_t(1) << f : 0);
        const uint64_t last = uint64_t(1) << 63;
        uint64_t weigh = (opens & ~(starts | closes << 1 | uint64_t(c.close))) |
                         (closes & ~(stops >> 1 | opens >> 1 | last)) |
                         (spaces & (starts | stops >> 1));
        // The block before could not see its last byte's successor: this block's first.
        if (c.close && !((stops | opens) & 1)) weigh |= 1;
        if (c.space && (stops & 1)) weigh |= 1;
        Structure s;
        s.opens = opens;
        s.stops = stops;
        s.weighed = weigh ? lowest(weigh) : 64;
        s.out.inside = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
        s.out.stop = (stops >> 63) & 1;
        s.out.close = (closes >> 63) & 1;
        s.out.space = (spaces >> 63) & 1;
        return s;
    }

    // The n bytes from in[at], but those marked in skip (bit 0 for in[at]; n <= 64), into the
    // buffer from byte `to` on; returns how many. A plain field's opening quote bytes are all
    // it drops: its own first byte, and the second of each doubled pair.
    size_t copy_skipping(size_t at, size_t n, uint64_t skip, size_t to) {
        skip &= n < 64 ? ~from_bit(static_cast<unsigned>(n)) : ~uint64_t(0);
        if (skip & 1) {  // a field's own opening quote
            ++at;
            --n;
            skip >>= 1;
        }
        // Each piece goes in a move that may reach past it: the next piece, or nothing anyone
        // reads, lies there.
        size_t from = 0, done = 0;
        for (; skip; skip &= skip - 1) {
            const size_t k = lowest(skip);
            copy_field(at + from, k - from, to + done);
            done += k - from;
            from = k + 1;
        }
        copy_field(at + from, n - from, to + done);
        return done + n - from;
    }

    // Whether a delivery's bytes can be seen: the copy is the work it saves.
    template <bool Seen>
    bool copies() const {
        return Seen && (field_callback_ || (m_.opts & CSV_OPT_NUL_TERMINATE));
    }

    // The delivery of a plain field, n bytes once its quoting is taken off and already in the
    // buffer where it is seen, and what its stop at in[stop] does. empty: the field has no
    // byte at all, so that a terminator at the start of a record is an empty line.
    void finish_field(size_t n, bool empty, bool term, size_t stop) {
        if (!term) {
            m_.deliver(n);
            m_.state = STATE_FIELD_START;
        } else if (m_.state == STATE_FIELD_START || !empty) {
            m_.deliver(n);
            m_.end_record(in_[stop]);
            m_.state = STATE_ROW_START;
        } else if (m_.opts & CSV_OPT_ALL_NEWLINES) {
            m_.end_record(in_[stop]);  // an empty line, or the LF of a CR LF pair
        }
    }

    // The n < 64 bytes of a field from in[at] to the start of the buffer, whose room is above
    // 64 bytes: in one move of 32 bytes where the input has them, the bytes behind the field's
    // meaning nothing.
    void copy_short(size_t at, size_t n) const {
        if (n <= 16 && at + 16 <= len_)
            std::memcpy(m_.buf, in_ + at, 16);
        else if (n <= 32 && at + 32 <= len_)
            std::memcpy(m_.buf, in_ + at, 32);
        else
            std::memcpy(m_.buf, in_ + at, n);
    }

    // n bytes from in[at] to the buffer from byte `to` on. A short field goes in one move of
    // 16 or 32 bytes where both the input and the room have them: the bytes behind the
    // field's mean nothing.
    void copy_field(size_t at, size_t n, size_t to) const {
        if (n <= 16 && at + 16 <= len_ && to + 16 <= m_.limit)
            std::memcpy(m_.buf + to, in_ + at, 16);
        else if (n <= 32 && at + 32 <= len_ && to + 32 <= m_.limit)
            std::memcpy(m_.buf + to, in_ + at, 32);
        else if (n <= 64 && at + 64 <= len_ && to + 64 <= m_.limit)
            std::memcpy(m_.buf + to, in_ + at, 64);
        else
            std::memcpy(m_.buf + to, in_ + at, n);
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
        size_t j = run_end(i, cap(i),
                           [](const Masks &b) { return b.delims | b.terms | b.quotes; });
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
    const bool unseen_;  // invariant 9; nothing can change it without a callback
    const bool field_callback_;
};

size_t parse_indexed(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                     csv_record_callback cb2, void *data) {
    if (len == 0) return 0;
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;
    Walker w(m, static_cast<const unsigned char *>(s), len,
             DefaultClasses{p->delim_byte, p->quote_byte});
    return w.walk();
}

}  // namespace

extern "C" {

size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                 csv_record_callback cb2, void *data) {
    if (walkable(p)) return parse_indexed(p, s, len, cb1, cb2, data);
    return parse_plain(p, s, len, cb1, cb2, data);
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

}  // extern "C"
