// Making the output file of a new value: its name, the file it becomes, the checks that keep
// two outputs (or an output and the input) out of one file, and its temporary file.
//
// 1. Every check that opening the name for writing would have made is made before anything is
//    created, so a run fails at the value that cannot be written, as it always did.
// 2. A target that exists is known by device and inode; one that does not yet exist, by its
//    temporary name (see output_name.h), whose exclusive creation fails when another value of the
//    run got there first.
#ifndef ROWSPLIT_FILE_CREATION_H
#define ROWSPLIT_FILE_CREATION_H

#include <cstddef>

#include "file_table.h"
#include "split_status.h"

// Remembers the identity of the input, so that no output ever replaces it.
void set_input_identity(file_table *t, int input_fd);

// Makes the file of a new value, the next entry, and selects it; `header` (may be empty) is its
// first line. Refuses a value that cannot name a file, a target that is the input or another
// value's, and a target the user may not write.
split_status create_file(file_table *t, const char *value, size_t value_length, const char *header,
                         size_t header_length);

#endif
