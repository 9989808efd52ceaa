// Telling the kinds of strict failure apart for a caller that reports them (rowlint --all).
//
// 1. Read only after a strict failure: every engine leaves the record as it stood before the
//    offending byte (parse.cpp, invariant 8), so the state names what that byte broke.
// 2. csv_parse and csv_count fail in two states only: in an unquoted field (at a quote byte) and
//    after a closing quote. csv_fini fails in a third: inside a quoted field.
#include "fieldwick.h"

extern "C" {

int csv_fault(const csv_parser *p) {
    if (!p || p->error_status != CSV_STATUS_PARSE) return CSV_FAULT_NONE;
    if (p->parse_state == STATE_QUOTE_SEEN) return CSV_FAULT_AFTER_QUOTE;
    if (p->parse_state == STATE_IN_FIELD)
        return p->field_quoted ? CSV_FAULT_OPEN_QUOTE : CSV_FAULT_QUOTE_IN_FIELD;
    return CSV_FAULT_NONE;
}

}  // extern "C"
