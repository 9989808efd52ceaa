// Private to the library: the parser's state as a small number, for the engines that parse a
// stretch of input from a guessed state and join the stretches afterwards.
//
// Design note.
//  1. What the next bytes mean to a parser depends on six entry states alone (see below), never
//     on the bytes it holds: those change only the lengths it delivers.
//  2. Just past a line feed (one that is neither the delimiter nor the quote byte) only two of
//     them can hold: ENTRY_RECORD and ENTRY_QUOTED.
//  3. A parser set into an entry state holds the fewest bytes that state allows, so that every
//     delivery it makes is of a length it can compute (never below zero).
//
// Glossary.
//  entry state  one of the ENTRY_* values: where a parse of a stretch may begin.
#ifndef FIELDWICK_ENGINE_PARSER_STATE_H
#define FIELDWICK_ENGINE_PARSER_STATE_H

#include "fieldwick.h"

namespace fieldwick_engine {

enum entry_state {
    ENTRY_RECORD = 0,  // at a record start
    ENTRY_FIELD = 1,  // at a field start, after a delimiter
    ENTRY_PLAIN = 2,  // inside an unquoted field
    ENTRY_QUOTED = 3,  // inside a quoted field
    ENTRY_QUOTE_SEEN = 4,  // a quote inside a quoted field, nothing after it yet
    ENTRY_QUOTE_SPACES = 5,  // spaces after that quote: a further quote is no longer a doubling
    ENTRY_STATES = 6
};

// The entry state a parser stands in.
int entry_of(const csv_parser *p);

// Puts the parser into an entry state, keeping its settings, hooks and buffer; clears its status.
void enter(csv_parser *p, int entry);

// Gives up the bytes held for the field being read, keeping the state: for a parse whose
// deliveries nobody reads (counting), so that a long field costs no memory.
void drop_held(csv_parser *p);

// Whether the delimiter and the quote byte leave a line feed to end records only (item 2).
int lines_cut_records(unsigned char delimiter, unsigned char quote);

}  // namespace fieldwick_engine

#endif
