/*
 * Copies the record line into separate header storage, and releases both.
 */
#include "record_buffers.h"

bool make_header(record_buffers *r) {
    r->header_line.length = 0;
    // cb2 skips finish_record_line for a header, so its line feed is added here.
    return line_append(&r->header_line, r->record_line.data, r->record_line.length) &&
           line_append_byte(&r->header_line, '\n');
}

void free_record_buffers(record_buffers *r) {
    line_release(&r->record_line);
    line_release(&r->header_line);
}
