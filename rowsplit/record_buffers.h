// The fields of the record being read, the stored header record, and the writers that turn
// either into one quoted CSV line on the current output stream.
#ifndef ROWSPLIT_RECORD_BUFFERS_H
#define ROWSPLIT_RECORD_BUFFERS_H

#include <cstddef>

struct field_entry {
    size_t length;    // bytes of the field now held
    size_t capacity;  // bytes allocated at data; never less than length
    char *data;       // the field's bytes, not terminated; null while capacity is 0
};

// Slot i holds field i + 1 of the current record. Slots and their buffers are reused by every
// later record, so once the widest record has been seen storing a field allocates nothing.
extern field_entry *entry_array;
extern size_t entry_array_size;
extern size_t current_field;  // fields of the current record delivered so far

// Copy of the first record when it is a header.
extern field_entry *header;
extern size_t header_size;

// Stores a field, as the parser delivered it, in the slot of index current_field. The caller
// advances current_field.
void store_field(const void *bytes, size_t length);

// Keeps a copy of the current record (the first one) as the header.
void make_header(void);

// Write the current record, or the header, as one line on cur_file. print_header writes nothing
// when there is no header.
void print_record(void);
void print_header(void);

// Releases the record buffers and the header.
void free_record_buffers(void);

#endif
