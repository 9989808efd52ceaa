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
    Walker(Machine &m, const unsigned char *in, size_t len, const DefaultClasses &cls)
        : m_(m), in_(in), len_(len), cls_(cls), index_(in, len, cls.delim, cls.quote),
          unseen_(!m.cb1 && !m.cb2 && !(m.opts & CSV_OPT_NUL_TERMINATE)) {}

    // The whole input; returns the bytes consumed.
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
        return i;
    }

private:
    // At a field's start, nothing held: plain fields one after another, from the stops of
    // in[i]'s block on, and on into the blocks behind it. false when none was taken; the byte
    // at in[i] is then the machine's.
    bool fields(size_t &i) {
        const size_t from = i;
        size_t start = i, at = i;  // the field being taken starts at in[start], at <= its stop
        while (at < len_ && ready(in_[start])) {
            bool quoted_tail;
            if (!block_fields(start, at, quoted_tail)) break;
            if (start == at) continue;  // the next block starts a field
            if (at == len_) break;  // the last field goes on beyond this call: the machine's
            // The field at in[start] goes on into the next block. Unquoted, its stop is among
            // the next block's; with a quote byte it is a quoted field, or one to weigh.
            if (!quoted_tail) continue;
            if (!quoted_field(start)) break;
            at = start;
        }
        i = start;
        return i != from;
    }

    // Whether a field that starts with c may be taken whole: the room test before it passes,
    // and c is not a space that the machine skips.
    bool ready(unsigned char c) const {
        return m_.limit > 0 && (!cls_.is_space(c) || c == cls_.delim);
    }

    // The plain fields of the block of in[at], from in[at] on, the first of them starting at
    // in[start]: at, or before at when at starts a block and in[start] to in[at] is the
    // unquoted head of a field with no quote byte. true when every stop of the block was
    // taken: start is then the first byte of the field that goes on beyond the block (or the
    // block's end), at the block's end, and quoted_tail tells whether that field holds a quote
    // byte. false when the field at in[start] is to be weighed.
    bool block_fields(size_t &start, size_t &at, bool &quoted_tail) {
        const Masks &b = index_.at(at);
        const size_t base = index_.base();
        const size_t end = len_ - base < 64 ? len_ : base + 64;
        unsigned f = static_cast<unsigned>(at - base);
        const bool carried = start != at;
        const uint64_t live = from_bit(f);
        const uint64_t quotes = b.quotes & live;
        const uint64_t inside = inside_quotes(quotes);  // invariant 4: outside at in[at]
        const uint64_t stops = (b.delims | b.terms) & live & ~inside;
        at = end;
        quoted_tail = quotes != 0;
        if (!stops) return true;
        const uint64_t opens = quotes & inside, closes = quotes & ~inside;
        const uint64_t starts = (stops << 1) | (carried ? 0 : uint64_t(1) << f);
        // Evidence that a field is not plain (invariant 5): a quote byte that opens anywhere
        // but at a field's start or right behind a closing one, a closing quote followed by
        // anything but a stop or an opening quote (a doubled pair), a space at a field's end.
        const uint64_t weigh = (opens & ~(starts | closes << 1)) |
                               (closes & ~(stops >> 1 | opens >> 1)) |
                               (b.spaces & live & (starts | stops >> 1));
        // The first field, which may have begun before the block: its length, and the space
        // in front of its stop that the masks of this block cannot show.
        const unsigned e0 = lowest(stops);
        if (base + e0 - start >= m_.limit ||
            (carried && e0 == 0 && cls_.is_space(in_[base - 1]))) {
            at = start;
            return false;
        }
        uint64_t todo = stops;
        if (unseen_ && m_.limit > 64) {
            // Invariant 9. Behind the first, no field of the block reaches a room above 64.
            const uint64_t plain = weigh ? todo & ~from_bit(lowest(weigh)) : todo;
            if (plain) {
                const unsigned last = highest(plain);
                m_.state = ((b.terms >> last) & 1) ? STATE_ROW_START : STATE_FIELD_START;
                start = base + last + 1;
            }
            if (plain != todo) {
                at = start;
                return false;
            }
            f = highest(todo) + 1;
        } else {
            // The fields are taken in order: a field's span reaches the first weighed bit,
            // or the next quote byte, when its stop lies above it.
            const unsigned weighed = weigh ? lowest(weigh) : 64;
            unsigned next_quote = quotes ? lowest(quotes) : 64;
            for (; todo; todo &= todo - 1) {
                const unsigned e = lowest(todo);
                const size_t n = base + e - start;
                if (e > weighed || n >= m_.limit) {
                    at = start;
                    return false;
                }
                const bool term = (b.terms >> e) & 1;
                if (e < next_quote) {
                    if (copies()) copy_field(start, n);
                    finish_field(n, n == 0, term, base + e);
                } else {
                    const uint64_t seconds = (opens >> f) & up_to_bit(e - f) & ~uint64_t(1);
                    if (copies()) copy_quoted(start, n, seconds);
                    const size_t held = n - 2 - static_cast<size_t>(__builtin_popcountll(seconds));
                    finish_field(held, false, term, base + e);
                    const uint64_t later = e < 63 ? quotes & from_bit(e + 1) : 0;
                    next_quote = later ? lowest(later) : 64;
                }
                f = e + 1;
                start = base + f;
            }
        }
        if (f < 64) {
            start = base + f;
            quoted_tail = (quotes & from_bit(f)) != 0;
        } else {
            start = end;
            quoted_tail = false;
        }
        return true;
    }

    // The plain quoted field at in[i] whose stop lies beyond in[i]'s block, up to the room
    // left: to each quote byte, which must be the first of a doubled pair or the closing
    // quote right before a stop. false when it was not taken. It is copied as it goes: should
    // it turn out not plain, the bytes lie behind the held ones and mean nothing.
    bool quoted_field(size_t &i) {
        if (in_[i] != cls_.quote || !ready(in_[i])) return false;
        const size_t cap = len_ - i < m_.limit ? len_ : i + m_.limit;
        size_t from = i + 1, held = 0;
        for (;;) {
            const size_t q = quote_end(from, cap);
            if (q + 1 >= cap) return false;
            const unsigned char c = in_[q + 1];
            const bool pair = c == cls_.quote;
            const bool term = cls_.is_term(c);
            if (!pair && c != cls_.delim && !term) return false;
            const size_t n = q + pair - from;
            if (copies()) std::memcpy(m_.buf + held, in_ + from, n);
            held += n;
            if (!pair) {
                finish_field(held, false, term, q + 1);
                i = q + 2;
                return true;
            }
            from = q + 2;
        }
    }

    // Whether a delivery can be seen: the copy is the work it saves.
    bool copies() const { return m_.cb1 || (m_.opts & CSV_OPT_NUL_TERMINATE); }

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

    // The content of the plain quoted field of n bytes at in[at] into the empty buffer: all
    // but its two outer quote bytes and the second byte of each doubled pair (seconds, from
    // bit 0 at in[at]).
    void copy_quoted(size_t at, size_t n, uint64_t seconds) {
        if (!seconds) {
            copy_field(at + 1, n - 2);
            return;
        }
        size_t from = 1, held = 0;
        for (; seconds; seconds &= seconds - 1) {
            const size_t second = lowest(seconds);
            std::memcpy(m_.buf + held, in_ + at + from, second - from);
            held += second - from;
            from = second + 1;
        }
        std::memcpy(m_.buf + held, in_ + at + from, n - 1 - from);
    }

    // n bytes from in[at] to the start of the buffer. A short field goes in one move of 16 or
    // 32 bytes where both the input and the room have them: the bytes behind the field's
    // mean nothing.
    void copy_field(size_t at, size_t n) const {
        if (n <= 16 && at + 16 <= len_ && m_.limit >= 16)
            std::memcpy(m_.buf, in_ + at, 16);
        else if (n <= 32 && at + 32 <= len_ && m_.limit >= 32)
            std::memcpy(m_.buf, in_ + at, 32);
        else
            std::memcpy(m_.buf, in_ + at, n);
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

    Machine &m_;
    const unsigned char *in_;
    size_t len_;
    DefaultClasses cls_;
    Index index_;
    const bool unseen_;  // invariant 9; nothing can change it without a callback
};

size_t parse_indexed(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                     csv_record_callback cb2, void *data) {
    if (len == 0) return 0;
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;
    Walker w(m, static_cast<const unsigned char *>(s), len,
             DefaultClasses{p->delim_byte, p->quote_byte});
    const size_t used = w.walk();
    m.write_back();
    return used;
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
