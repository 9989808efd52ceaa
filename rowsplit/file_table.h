// The table of the distinct values of the break field: for each value its output file, the
// file's stream while it is open, and the number of records routed to it.
#ifndef ROWSPLIT_FILE_TABLE_H
#define ROWSPLIT_FILE_TABLE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

struct file_entry {
    char *value;          // the break field's bytes up to the first NUL, NUL-terminated
    char *file_name;      // prefix, value, suffix; null in counts mode
    FILE *stream;         // open stream, or null (counts mode, or closed to free a stream)
    unsigned long count;  // records routed to this value
    int is_regular;       // the file was a regular file when it was created
    dev_t device;         // its identity then, so that no other value writes into it
    ino_t inode;
};

// In the order in which the values were first seen; entries are never removed or moved.
extern file_entry *file_array;
extern size_t file_array_size;

// The stream the record writers write to: that of the value selected last.
extern FILE *cur_file;

extern const char *filename_prefix;
extern const char *filename_suffix;

// While set, cleanup removes the files the run created. Cleared only after a run that ended well
// has closed every output file without an error.
extern int call_remove_files;

// Remembers the identity of the input stream, so that no output file is ever created over it.
void set_input_identity(FILE *input);

// Counts the record under its value and, outside counts mode, makes the value's file cur_file,
// creating the file (with the header as its first line) when the value is new.
void select_file(const void *bytes, size_t length);

// Closes the stream of the earliest-seen value that is still open: 0, or -1 when none was.
int close_one_file(void);

// prefix + value + suffix, in a new block owned by the caller.
char *make_file_name(const char *value);

// Closes every open output file, ending the run with status 1 if any of them could not be
// written completely.
void close_all_files(void);

// "VALUE: COUNT" lines on standard output, the value seen new most recently first.
void print_counts(void);

// Closes the streams and deletes the run's output files (regular files only).
void remove_files(void);

// Exit handler: removes the files of a failed run and releases everything the tool holds.
void cleanup(void);

#endif
