// The record being read, put together field by field as the line it will be written as, and the
// stored header line.
#ifndef ROWSPLIT_RECORD_BUFFERS_H
#define ROWSPLIT_RECORD_BUFFERS_H

#include <cstddef>

#include "line_buffer.h"
#include "settings.h"

extern size_t current_field;  // fields of the current record delivered so far

// The current record's output line so far: its fields quoted with the input's quote byte and
// joined by its delimiter, the break field left out under -r. Counts mode writes no lines and
// keeps nothing here. Emptied when a record ends, its memory kept for the next one.
extern line_buffer record_line;

// The header's line, line feed included; empty until a header has been stored.
extern line_buffer header_line;

// Adds the field, as the parser delivered it, to the current record's line; not called in counts
// mode. The caller advances current_field. Inline: it runs for every field of the input.
inline void store_field(const void *bytes, size_t length) {
    if (remove_break_field && current_field + 1 == break_field) return;
    // Every field written is at least its two quote bytes, so an empty line has no field yet.
    line_append_field(&record_line, record_line.length != 0, delimiter, bytes, length, quote);
}

// Keeps the current record (the first one) as the header line.
void make_header(void);

// Ends the current record's line with its single line feed, whatever ended the record in the
// input, and returns it for writing.
const line_buffer *finish_record_line(void);

// Forgets the current record: no fields, an empty line.
void reset_record(void);

// Releases the record line and the header.
void free_record_buffers(void);

#endif
