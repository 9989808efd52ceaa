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

extern "C" int csv_at_record_start(const csv_parser *p) {
    return p != nullptr && p->parse_state == STATE_ROW_START;
}
