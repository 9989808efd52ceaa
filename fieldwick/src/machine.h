// Private to the library and its reference engine: the parse state machine taking one byte at a
// time, with the helpers that every engine shares (room for the NUL, growth to a size, a new
// buffer after csv_free in the middle of a field). parse.cpp holds the rules every engine keeps.
#ifndef FIELDWICK_MACHINE_H
#define FIELDWICK_MACHINE_H

#include <algorithm>
#include <cstring>

#include "fieldwick.h"
#include "growth.h"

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

// The byte-at-a-time engine and, with Runs, the same machine taking runs of plain field bytes
// in one step. A run is a stretch of bytes inside a field that each would only be appended, with
// no callback and no state change: in a quoted field every byte but the quote byte; in an
// unquoted field a byte above 0x20 (so neither space, tab, CR nor LF under the default classes)
// that is neither the delimiter nor the quote byte. Runs are cut at the room left in the buffer,
// so the room test and its growth happen before the same byte as in the plain engine. Runs are
// taken only when both classifier hooks are null: a hook must be asked about every byte whose
// test is reached.
template <bool Runs>
size_t parse_bytes(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                   csv_record_callback cb2, void *data) {
    if (len == 0) return 0;

    const unsigned char *in = static_cast<const unsigned char *>(s);
    const unsigned char delim = p->delim_byte;
    const unsigned char quote = p->quote_byte;
    const csv_space_func space_func = p->space_func;
    const csv_term_func term_func = p->term_func;

    int state = p->parse_state;
    int quoted = p->field_quoted;
    size_t spaces = p->trailing_spaces;
    size_t flen = p->field_len;

    if (!p->field_buf) {
        if (csv_increase_buffer(p) != 0) return 0;
        if (flen > 0 && cover_released_bytes(p, flen, 1 + nul_room(p->opts)) != 0) return 0;
    }

    unsigned char opts = p->opts;
    unsigned char *buf = p->field_buf;
    // Bytes that may be held before the room test grows the buffer.
    size_t limit = p->buffer_size - nul_room(opts);

    // Callbacks may change the options or even release the buffer: pick both up again.
    auto after_callback = [&]() {
        opts = p->opts;
        buf = p->field_buf;
        size_t reserve = nul_room(opts);
        limit = p->buffer_size > reserve ? p->buffer_size - reserve : 0;
    };
    auto deliver = [&](size_t n) {
        if (opts & CSV_OPT_NUL_TERMINATE) buf[n] = 0;
        if (cb1) {
            cb1(buf, n, data);
            after_callback();
        }
    };
    auto end_record = [&](int terminator) {
        if (cb2) {
            cb2(terminator, data);
            after_callback();
        }
    };
    auto write_back = [&]() {
        p->parse_state = state;
        p->field_quoted = quoted;
        p->trailing_spaces = spaces;
        p->field_len = flen;
    };

    for (size_t i = 0; i < len; ++i) {
        if (flen >= limit) {
            if (grow_beyond(p, flen + nul_room(opts)) != 0) {
                write_back();
                return i;
            }
            buf = p->field_buf;
            limit = p->buffer_size - nul_room(opts);
        }
        const unsigned char c = in[i];

        switch (state) {
            case STATE_ROW_START:
            case STATE_FIELD_START:
                if (c != delim && is_space(space_func, c)) break;
                if (is_term(term_func, c)) {
                    if (state == STATE_FIELD_START) {
                        deliver(0);
                        end_record(c);
                        flen = spaces = 0;
                        quoted = 0;
                    } else if (opts & CSV_OPT_ALL_NEWLINES) {
                        end_record(c);
                    }
                    state = STATE_ROW_START;
                } else if (c == delim) {
                    deliver(0);
                    flen = spaces = 0;
                    quoted = 0;
                    state = STATE_FIELD_START;
                } else if (c == quote) {
                    quoted = 1;
                    state = STATE_IN_FIELD;
                } else {
                    quoted = 0;
                    buf[flen++] = c;
                    state = STATE_IN_FIELD;
                }
                break;

            case STATE_IN_FIELD:
                if (Runs) {
                    // Fields are short as a rule: copy while scanning rather than scan, then copy.
                    const size_t end = i + std::min(len - i, limit - flen);
                    size_t j = i;
                    if (quoted) {
                        while (j < end && in[j] != quote) buf[flen++] = in[j++];
                    } else {
                        for (unsigned char b; j < end && (b = in[j]) > 0x20 && b != quote &&
                                              b != delim;
                             ++j)
                            buf[flen++] = b;
                        if (j > i) spaces = 0;
                    }
                    if (j > i) {
                        i = j - 1;
                        break;
                    }
                }
                if (c == quote) {
                    if (quoted) {
                        buf[flen++] = c;  // held as a possible closing quote
                        state = STATE_QUOTE_SEEN;
                    } else if (opts & CSV_OPT_STRICT) {
                        write_back();
                        p->error_status = CSV_STATUS_PARSE;
                        return i;
                    } else {
                        buf[flen++] = c;
                        spaces = 0;
                    }
                } else if (c == delim) {
                    if (quoted) {
                        buf[flen++] = c;
                    } else {
                        deliver(flen - spaces);
                        flen = spaces = 0;
                        quoted = 0;
                        state = STATE_FIELD_START;
                    }
                } else if (is_term(term_func, c)) {
                    if (quoted) {
                        buf[flen++] = c;
                    } else {
                        deliver(flen - spaces);
                        end_record(c);
                        flen = spaces = 0;
                        quoted = 0;
                        state = STATE_ROW_START;
                    }
                } else if (!quoted && is_space(space_func, c)) {
                    buf[flen++] = c;
                    ++spaces;
                } else {
                    buf[flen++] = c;
                    spaces = 0;
                }
                break;

            case STATE_QUOTE_SEEN:
                if (c == delim) {
                    deliver(flen - spaces - 1);
                    flen = spaces = 0;
                    quoted = 0;
                    state = STATE_FIELD_START;
                } else if (is_term(term_func, c)) {
                    deliver(flen - spaces - 1);
                    end_record(c);
                    flen = spaces = 0;
                    quoted = 0;
                    state = STATE_ROW_START;
                } else if (is_space(space_func, c)) {
                    buf[flen++] = c;
                    ++spaces;
                } else if (c == quote && spaces == 0) {
                    // The quote byte already held stands for the doubled pair.
                    state = STATE_IN_FIELD;
                } else if (opts & CSV_OPT_STRICT) {
                    write_back();
                    p->error_status = CSV_STATUS_PARSE;
                    return i;
                } else {
                    // The held quote and spaces become data. A quote byte is the new possible
                    // closing quote; any other byte continues the quoted field.
                    buf[flen++] = c;
                    spaces = 0;
                    if (c != quote) state = STATE_IN_FIELD;
                }
                break;
        }
    }

    write_back();
    return len;
}

}  // namespace fieldwick_machine

#endif
