// Private to the library and its reference engine: the parse state machine, one byte at a time,
// and the plain engine built on it. The fast engine in parse.cpp drives the same machine: it
// takes plain fields and runs of field bytes from a structural index, and hands every other
// byte to Machine::step. parse.cpp holds the rules every engine keeps.
#ifndef FIELDWICK_MACHINE_H
#define FIELDWICK_MACHINE_H

#include <cstring>

#include "fieldwick.h"
#include "growth.h"

// The engines' loops must keep the machine's working copies in registers: its steps are inlined
// into them whatever the compiler's weighing of a large function would say.
#if defined(__GNUC__) || defined(__clang__)
#define FIELDWICK_INLINE inline __attribute__((always_inline))
#else
#define FIELDWICK_INLINE inline
#endif

namespace fieldwick_machine {

inline bool is_space(csv_space_func f, unsigned char c) {
    return f ? f(c) != 0 : (c == 0x20 || c == 0x09);
}

inline bool is_term(csv_term_func f, unsigned char c) {
    return f ? f(c) != 0 : (c == 0x0D || c == 0x0A);
}

inline size_t nul_room(unsigned char opts) { return (opts & CSV_OPT_NUL_TERMINATE) ? 1 : 0; }

// Grows field_buf until it holds more than `used` bytes. -1 when a growth fails.
inline int grow_beyond(csv_parser *p, size_t used) {
    while (p->buffer_size <= used) {
        if (csv_increase_buffer(p) != 0) return -1;
    }
    return 0;
}

// After csv_free in the middle of a field the record still counts held bytes that went with the
// buffer. A new buffer must cover them; they read back as zero bytes rather than as whatever the
// allocator left there. A buffer that could not be grown far enough is given back, so that the
// next call starts over instead of finding a buffer that holds only part of them.
inline int cover_released_bytes(csv_parser *p, size_t held, size_t extra) {
    if (grow_beyond(p, held + extra - 1) != 0) {
        csv_free(p);
        return -1;
    }
    std::memset(p->field_buf, 0, held);
    return 0;
}

// The classes of a byte as the plain engine tells them: the hooks when set, asked only when their
// test is reached. The delimiter, quote byte and hooks are read once, when the call starts.
struct HookClasses {
    unsigned char delim, quote;
    csv_space_func space_func;
    csv_term_func term_func;
    explicit HookClasses(const csv_parser *p)
        : delim(p->delim_byte),
          quote(p->quote_byte),
          space_func(p->space_func),
          term_func(p->term_func) {}
    bool is_delim(unsigned char c) const { return c == delim; }
    bool is_quote(unsigned char c) const { return c == quote; }
    bool is_space(unsigned char c) const { return fieldwick_machine::is_space(space_func, c); }
    bool is_term(unsigned char c) const { return fieldwick_machine::is_term(term_func, c); }
};

// The working copies of one csv_parse call, and the transition tables of the four states.
struct Machine {
    csv_parser *p;
    csv_field_callback cb1;
    csv_record_callback cb2;
    void *data;
    int state, quoted;
    size_t spaces, flen;
    unsigned char opts;
    unsigned char *buf;
    size_t limit;  // bytes that may be held before the room test grows the buffer

    // Takes the working copies and makes the first allocation. false when it failed: then
    // nothing is consumed and the record is unchanged.
    bool start(csv_parser *rec, csv_field_callback f, csv_record_callback r, void *d) {
        p = rec;
        cb1 = f;
        cb2 = r;
        data = d;
        state = p->parse_state;
        quoted = p->field_quoted;
        spaces = p->trailing_spaces;
        flen = p->field_len;
        if (!p->field_buf) {
            if (csv_increase_buffer(p) != 0) return false;
            if (flen > 0 && cover_released_bytes(p, flen, 1 + nul_room(p->opts)) != 0) return false;
        }
        opts = p->opts;
        buf = p->field_buf;
        limit = p->buffer_size - nul_room(opts);
        return true;
    }

    // Callbacks may change the options or even release the buffer: pick both up again.
    void after_callback() {
        opts = p->opts;
        buf = p->field_buf;
        const size_t reserve = nul_room(opts);
        limit = p->buffer_size > reserve ? p->buffer_size - reserve : 0;
    }
    void deliver(size_t n) {
        if (opts & CSV_OPT_NUL_TERMINATE) buf[n] = 0;
        if (cb1) {
            cb1(buf, n, data);
            after_callback();
        }
    }
    void end_record(int terminator) {
        if (cb2) {
            cb2(terminator, data);
            after_callback();
        }
    }
    void clear() {
        flen = spaces = 0;
        quoted = 0;
    }
    void write_back() const {
        p->parse_state = state;
        p->field_quoted = quoted;
        p->trailing_spaces = spaces;
        p->field_len = flen;
    }

    // The room test before a byte. false when the growth failed.
    bool room() {
        if (flen < limit) return true;
        if (grow_beyond(p, flen + nul_room(opts)) != 0) return false;
        buf = p->field_buf;
        limit = p->buffer_size - nul_room(opts);
        return true;
    }

    // Whether c is a space to the tables: under CSV_OPT_KEEP_SPACES no byte is, as if the space
    // test said no to every byte, and the hook is not asked.
    template <class Classes>
    FIELDWICK_INLINE bool counts_as_space(const Classes &cls, unsigned char c) const {
        return !(opts & CSV_OPT_KEEP_SPACES) && cls.is_space(c);
    }

    // One byte by the table of the current state. false on a strict failure, which changes
    // nothing but the status.
    template <class Classes>
    FIELDWICK_INLINE bool step(const Classes &cls, unsigned char c) {
        switch (state) {
            case STATE_ROW_START:
            case STATE_FIELD_START:
                if (!cls.is_delim(c) && counts_as_space(cls, c)) return true;
                if (cls.is_term(c)) {
                    if (state == STATE_FIELD_START) {
                        deliver(0);
                        end_record(c);
                        clear();
                    } else if (opts & CSV_OPT_ALL_NEWLINES) {
                        end_record(c);
                    }
                    state = STATE_ROW_START;
                } else if (cls.is_delim(c)) {
                    deliver(0);
                    clear();
                    state = STATE_FIELD_START;
                } else if (cls.is_quote(c)) {
                    quoted = 1;
                    state = STATE_IN_FIELD;
                } else {
                    quoted = 0;
                    buf[flen++] = c;
                    state = STATE_IN_FIELD;
                }
                return true;

            case STATE_IN_FIELD:
                if (cls.is_quote(c)) {
                    if (quoted) {
                        buf[flen++] = c;  // held as a possible closing quote
                        state = STATE_QUOTE_SEEN;
                    } else if (opts & CSV_OPT_STRICT) {
                        p->error_status = CSV_STATUS_PARSE;
                        return false;
                    } else {
                        buf[flen++] = c;
                        spaces = 0;
                    }
                } else if (cls.is_delim(c)) {
                    if (quoted) {
                        buf[flen++] = c;
                    } else {
                        deliver(flen - spaces);
                        clear();
                        state = STATE_FIELD_START;
                    }
                } else if (cls.is_term(c)) {
                    if (quoted) {
                        buf[flen++] = c;
                    } else {
                        deliver(flen - spaces);
                        end_record(c);
                        clear();
                        state = STATE_ROW_START;
                    }
                } else if (!quoted && counts_as_space(cls, c)) {
                    buf[flen++] = c;
                    ++spaces;
                } else {
                    buf[flen++] = c;
                    spaces = 0;
                }
                return true;

            case STATE_QUOTE_SEEN:
                if (cls.is_delim(c)) {
                    deliver(flen - spaces - 1);
                    clear();
                    state = STATE_FIELD_START;
                } else if (cls.is_term(c)) {
                    deliver(flen - spaces - 1);
                    end_record(c);
                    clear();
                    state = STATE_ROW_START;
                } else if (counts_as_space(cls, c)) {
                    buf[flen++] = c;
                    ++spaces;
                } else if (cls.is_quote(c) && spaces == 0) {
                    // The quote byte already held stands for the doubled pair.
                    state = STATE_IN_FIELD;
                } else if (opts & CSV_OPT_STRICT) {
                    p->error_status = CSV_STATUS_PARSE;
                    return false;
                } else {
                    // The held quote and spaces become data. A quote byte is the new possible
                    // closing quote; any other byte continues the quoted field.
                    buf[flen++] = c;
                    spaces = 0;
                    if (!cls.is_quote(c)) state = STATE_IN_FIELD;
                }
                return true;
        }
        return true;
    }
};

// The plain engine: every byte on its own, through the hooks when they are set. csv_parse takes
// it whenever a classifier hook is set; the reference library exports it for the tests.
inline size_t parse_plain(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                          csv_record_callback cb2, void *data) {
    if (len == 0) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(s);
    const HookClasses cls(p);
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;
    for (size_t i = 0; i < len; ++i) {
        if (!m.room() || !m.step(cls, in[i])) {
            m.write_back();
            return i;
        }
    }
    m.write_back();
    return len;
}

}  // namespace fieldwick_machine

#endif
