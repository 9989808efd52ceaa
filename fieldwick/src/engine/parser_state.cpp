// The entry states of parser_state.h, read from and written into the record: the one place
// besides the parse itself that touches the record's state fields.
#include "parser_state.h"

namespace fieldwick_engine {

int entry_of(const csv_parser *p) {
    switch (p->parse_state) {
        case STATE_ROW_START: return ENTRY_RECORD;
        case STATE_FIELD_START: return ENTRY_FIELD;
        case STATE_IN_FIELD: return p->field_quoted ? ENTRY_QUOTED : ENTRY_PLAIN;
        default: return p->trailing_spaces != 0 ? ENTRY_QUOTE_SPACES : ENTRY_QUOTE_SEEN;
    }
}

void enter(csv_parser *p, int entry) {
    static const int states[ENTRY_STATES] = {STATE_ROW_START, STATE_FIELD_START, STATE_IN_FIELD,
                                             STATE_IN_FIELD,  STATE_QUOTE_SEEN,  STATE_QUOTE_SEEN};
    p->parse_state = states[entry];
    p->field_quoted = entry >= ENTRY_QUOTED;
    // The quote just seen is held (a delivery drops it), and so are spaces after it (item 3).
    p->trailing_spaces = entry == ENTRY_QUOTE_SPACES ? 1 : 0;
    p->field_len = entry >= ENTRY_QUOTE_SEEN ? p->trailing_spaces + 1 : 0;
    p->error_status = CSV_STATUS_OK;
}

void drop_held(csv_parser *p) {
    // A delivery subtracts the trailing spaces, and after a quote that quote as well.
    p->field_len = p->trailing_spaces + (p->parse_state == STATE_QUOTE_SEEN ? 1 : 0);
}

int lines_cut_records(unsigned char delimiter, unsigned char quote) {
    return delimiter != '\n' && delimiter != '\r' && quote != '\n' && quote != '\r';
}

}  // namespace fieldwick_engine

extern "C" {

int csv_at_record_start(const csv_parser *p) {
    return p != nullptr && p->parse_state == STATE_ROW_START;
}

void csv_guess_state(csv_parser *p, int quoted) {
    if (p != nullptr)
        fieldwick_engine::enter(
            p, quoted ? fieldwick_engine::ENTRY_QUOTED : fieldwick_engine::ENTRY_RECORD);
}

int csv_in_quoted_field(const csv_parser *p) {
    return p != nullptr && fieldwick_engine::entry_of(p) == fieldwick_engine::ENTRY_QUOTED;
}

size_t csv_held_length(const csv_parser *p) { return p != nullptr ? p->field_len : 0; }

size_t csv_drop_held(csv_parser *p) {
    // Inside a quoted field no space is counted for trimming: every held byte is the field's.
    if (!csv_in_quoted_field(p) || p->trailing_spaces != 0) return 0;
    const size_t held = p->field_len;
    p->field_len = 0;
    return held;
}

}  // extern "C"
