// The record being read, put together field by field as the line it will be written as, and the
// stored header line. One set per parser: nothing here is shared with another reader.
#ifndef ROWSPLIT_RECORD_BUFFERS_H
#define ROWSPLIT_RECORD_BUFFERS_H

#include <cstddef>

#include "line_buffer.h"

struct record_buffers {
    size_t current_field = 0;  // fields of the current record delivered so far
    // The current record's output line so far: its fields quoted with the input's quote byte and
    // joined by its delimiter, the break field left out under -r. Counts mode writes no lines and
    // keeps nothing here. Emptied when a record ends, its memory kept for the next one.
    line_buffer record_line = {nullptr, 0, 0};
    // The header's line, line feed included; empty until a header has been stored.
    line_buffer header_line = {nullptr, 0, 0};
};

// Adds the field, as the parser delivered it, to the current record's line, unless it is the
// left-out break field (`left_out`, the field's 1-based number, 0 for none). The caller advances
// current_field. False when memory ran out. Inline: it runs for every field of the input.
inline bool store_field(record_buffers *r, unsigned long left_out, unsigned char delimiter,
                        unsigned char quote, const void *bytes, size_t length) {
    if (r->current_field + 1 == left_out) return true;
    // Every field written is at least its two quote bytes, so an empty line has no field yet.
    line_buffer *line = &r->record_line;
    return line_append_field(line, line->length != 0, delimiter, bytes, length, quote);
}

// Keeps the current record (the first one) as the header line. False when memory ran out.
bool make_header(record_buffers *r);

// Ends the current record's line with its single line feed, whatever ended the record in the
// input. False when memory ran out.
inline bool finish_record_line(record_buffers *r) {
    return line_append_byte(&r->record_line, '\n');
}

// Forgets the current record: no fields, an empty line.
inline void reset_record(record_buffers *r) {
    r->current_field = 0;
    r->record_line.length = 0;
}

// Releases the record line and the header.
void free_record_buffers(record_buffers *r);

#endif
