// The table of the distinct values of the break field: for each value its output file, the
// file's descriptor while it is open, the lines not yet written to it, and the number of records
// routed to it.
#ifndef ROWSPLIT_FILE_TABLE_H
#define ROWSPLIT_FILE_TABLE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "line_buffer.h"

struct file_entry {
    // What a lookup reads first, side by side: for values of up to 8 bytes nothing else.
    uint64_t value_hash;  // hash of the value's bytes, for the value index
    size_t value_length;  // strlen(value)
    uint64_t value_head;  // the value's first 8 bytes (zeros after its end), see value_head_of
    char *value;          // the break field's bytes up to the first NUL, NUL-terminated
    char *file_name;      // prefix, value, suffix; null in counts mode
    int fd;               // open descriptor, or -1 (counts mode, or closed to free a descriptor)
    int write_error;      // errno of the first write to the file that failed, or 0
    line_buffer pending;  // lines routed here and not yet written to the file
    unsigned long count;  // records routed to this value
    dev_t device;         // identity of its file when that was a regular file (else 0), so
                          // that no other value writes into it
    ino_t inode;
};

// In the order in which the values were first seen; entries are never removed or moved.
extern file_entry *file_array;
extern size_t file_array_size;

extern const char *filename_prefix;
extern const char *filename_suffix;

// While set, cleanup removes the files the run created. Cleared only after a run that ended well
// has closed every output file without an error.
extern int call_remove_files;

// Once, before the input is read: raises the soft limit of open descriptors to the hard one, so
// that descriptors are given back only when the system really runs short.
void raise_open_file_limit(void);

// Remembers the identity of the input stream, so that no output file is ever created over it.
void set_input_identity(FILE *input);

// Counts the record under its value and, outside counts mode, makes the value's file the one
// write_line writes to, creating the file (with the header as its first line) when the value is
// new.
void select_file(const void *bytes, size_t length);

// Writes one finished line to the file selected last.
void write_line(const line_buffer *line);

// Closes the descriptor of the earliest-seen value that is still open: 0, or -1 when none was.
int close_one_file(void);

// prefix + value + suffix, in a new block owned by the caller.
char *make_file_name(const char *value);

// Writes every waiting line and closes every output file, ending the run with status 1 if any
// of them could not be written completely.
void close_all_files(void);

// "VALUE: COUNT" lines on standard output, the value seen new most recently first.
void print_counts(void);

// Closes the descriptors and deletes the run's output files (regular files only).
void remove_files(void);

// Exit handler: removes the files of a failed run and releases everything the tool holds.
void cleanup(void);

#endif
