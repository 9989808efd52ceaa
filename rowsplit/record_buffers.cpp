#include "record_buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fieldwick.h"
#include "file_table.h"
#include "helper.h"
#include "settings.h"

field_entry *entry_array = NULL;
size_t entry_array_size = 0;
size_t current_field = 0;

field_entry *header = NULL;
size_t header_size = 0;

void store_field(const void *bytes, size_t length) {
    if (current_field >= entry_array_size) {
        // Grow by exactly one slot: records rarely widen, and the slots live for the whole run.
        entry_array = static_cast<field_entry *>(
            xrealloc(entry_array, (entry_array_size + 1) * sizeof(field_entry)));
        field_entry *fresh = &entry_array[entry_array_size];
        fresh->length = 0;
        fresh->capacity = 0;
        fresh->data = NULL;
        entry_array_size++;
    }
    field_entry *slot = &entry_array[current_field];
    if (slot->capacity < length) {
        slot->data = static_cast<char *>(xrealloc(slot->data, length));
        slot->capacity = length;
    }
    if (length > 0) memcpy(slot->data, bytes, length);
    slot->length = length;
}

void make_header(void) {
    header = static_cast<field_entry *>(xmalloc(entry_array_size * sizeof(field_entry)));
    for (size_t i = 0; i < entry_array_size; i++) {
        const field_entry *slot = &entry_array[i];
        field_entry *copy = &header[i];
        copy->length = slot->length;
        copy->capacity = slot->length;
        copy->data = NULL;
        if (slot->length > 0) {
            copy->data = static_cast<char *>(xmalloc(slot->length));
            memcpy(copy->data, slot->data, slot->length);
        }
        header_size++;
    }
}

// One line: the fields quoted with the input's quote byte and joined by its delimiter, the break
// field left out under -r, then a single line feed whatever ended the record in the input. Write
// failures are not checked here, byte by byte: the stream's error indicator is sticky and is
// looked at when the stream is closed.
static void print_line(const field_entry *fields, size_t count) {
    // csv_fwrite2 writes nothing at all for a null source, so an empty field, whose slot may
    // never have held bytes, is handed over as an empty string to come out as two quote bytes.
    static const char empty[] = "";
    int written = 0;
    for (size_t i = 0; i < count; i++) {
        if (remove_break_field && i + 1 == break_field) continue;
        if (written) fputc(delimiter, cur_file);
        const field_entry *f = &fields[i];
        csv_fwrite2(cur_file, f->length > 0 ? f->data : empty, f->length, quote);
        written = 1;
    }
    fputc('\n', cur_file);
}

void print_record(void) { print_line(entry_array, current_field); }

void print_header(void) {
    if (header_size == 0) return;
    print_line(header, header_size);
}

void free_record_buffers(void) {
    if (entry_array) {
        for (size_t i = 0; i < entry_array_size; i++) free(entry_array[i].data);
        free(entry_array);
        entry_array = NULL;
        entry_array_size = 0;
    }
    if (header) {
        for (size_t i = 0; i < header_size; i++) free(header[i].data);
        free(header);
        header = NULL;
        header_size = 0;
    }
}
