// The folders the outputs go to, each opened once: every temporary file is created, reopened,
// renamed and removed relative to its folder's descriptor, so that a folder moved or a step of
// its path swapped for a link during the run changes nothing about where the files go, and
// cleanup finds the temporaries wherever the folder is now.
//
// 1. A folder is opened the first time an output needs it, through the path the output's name
//    resolved to (links followed as the user's own at that moment), and only if the folder opened
//    is the one the name resolved to.
// 2. One entry per folder (by device and inode), however many names lead there.
// 3. Locks are taken in the order of device and inode, so two runs that share folders never wait
//    for each other both ways.
#ifndef ROWSPLIT_OUTPUT_FOLDER_H
#define ROWSPLIT_OUTPUT_FOLDER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct output_folder {
    int fd;  // open for reading, so that it can be synced and locked
    dev_t device;
    ino_t inode;
    bool received;  // a file was renamed into it: it is synced after publishing
    bool locked;
};

struct folder_table {
    output_folder *folders = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

// The index of the folder at `path` ("" for the working folder), opened now unless it is open
// already; `expected` is the folder as the name's resolution saw it. 0, or an errno: ESTALE when
// what `path` opens is another folder than the one expected; ENOMEM; open's own.
int find_folder(folder_table *t, const char *path, size_t path_length, const struct stat *expected,
                size_t *index);

// Takes an exclusive lock (flock) on every folder, in the order of rule 3, waiting for another
// run that holds one. EINTR is answered when `stop` says the run is to stop meanwhile. The first
// failure's errno and, in *failed, its folder's index.
int lock_folders(folder_table *t, bool (*stop)(void), size_t *failed);

// Makes the names in every folder that received a file durable (fsync). The first failure's
// errno and, in *failed, its folder's index.
int sync_folders(const folder_table *t, size_t *failed);

// Closes every folder (which also drops the locks).
void close_folders(folder_table *t);

#endif
