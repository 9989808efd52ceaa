// The streaming parse state machine.
//
// What every change here must respect:
//
// - Pieces are invisible. Feeding an input whole, one byte per call or split anywhere gives the
//   same callbacks in the same order, the same results and status, and the same buffer growth.
//   All state that crosses a call boundary lives in the record: parse_state, field_quoted,
//   trailing_spaces, field_len and the held bytes. Nothing of the caller's input is kept.
// - One pass, no look-ahead. Undecided bytes (trailing spaces of an unquoted field, a possible
//   closing quote and the spaces behind it) are stored at once and cut off at delivery by the
//   counters; they are never re-read.
// - Test order settles every overlap of byte classes. Each state tests its classes in a fixed
//   order and the first match decides; a hook is called only when its test is reached, and then
//   once. In the start states the delimiter is compared before the space hook is asked, since a
//   delimiter is never skipped as a space.
// - The room test comes before every byte, stored or not: without CSV_OPT_NUL_TERMINATE the
//   buffer must have room for one more byte, with it for one more byte and the NUL. It keeps every
//   store inside field_buf whatever the caller did before (options switched mid-field, csv_free
//   mid-field), and its growth points are part of what a caller sees.
// - A strict failure or a growth failure consumes nothing of the byte it happens at: the working
//   copies are written back as they stood before that byte and its position is returned.
// - The run engine changes nothing a caller sees. csv_parse copies runs of plain field bytes in
//   a tight loop of their own; csv_parse_bytewise takes every byte on its own and is the
//   reference: both must give the same callbacks, results, status and buffer growth for every
//   input and split, which the tests and a fuzz target check.
// - The state fields are worked on as locals and written back only when the call returns; the
//   delimiter, quote byte and hooks are read once per call; the option bits are read again after
//   every callback, the only place they can change during a call.
#include "fieldwick.h"
#include "machine.h"

using namespace fieldwick_machine;

extern "C" {

size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                 csv_record_callback cb2, void *data) {
    if (!p->space_func && !p->term_func) return parse_bytes<true>(p, s, len, cb1, cb2, data);
    return parse_bytes<false>(p, s, len, cb1, cb2, data);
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
