#include "record_buffers.h"

#include "settings.h"

size_t current_field = 0;
line_buffer record_line = {nullptr, 0, 0};
line_buffer header_line = {nullptr, 0, 0};

void make_header(void) {
    header_line.length = 0;
    line_append(&header_line, record_line.data, record_line.length);
    line_append_byte(&header_line, '\n');
}

const line_buffer *finish_record_line(void) {
    line_append_byte(&record_line, '\n');
    return &record_line;
}

void reset_record(void) {
    current_field = 0;
    record_line.length = 0;
}

void free_record_buffers(void) {
    line_release(&record_line);
    line_release(&header_line);
}
