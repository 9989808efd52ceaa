// Which output a file on disk belongs to, by device and inode: the files that outputs become,
// where they existed before the run, and the run's temporary files. It is how the run sees two
// values reach one file through links or a case-folding file system, whatever the names say.
#ifndef ROWSPLIT_FILE_IDENTITY_H
#define ROWSPLIT_FILE_IDENTITY_H

#include <sys/types.h>

#include <cstddef>

#include "entry_index.h"

struct file_identity {
    dev_t device;
    ino_t inode;
    size_t entry;  // the output it belongs to
};

struct identity_index {
    file_identity *items = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    entry_index index;
};

// False when memory ran out.
bool add_identity(identity_index *ix, dev_t device, ino_t inode, size_t entry);

// The output that holds this file, or no_entry.
size_t find_identity(const identity_index *ix, dev_t device, ino_t inode);

void free_identities(identity_index *ix);

#endif
