// The table of output files, one for each value outside counts mode, numbered like the values:
// which file each value's lines go to, the lines not yet written there, and the descriptors the
// run holds. file_creation.h adds the files. A run writes every target's bytes into a temporary
// file and, only after all of them were written, made durable and closed without an error,
// publishes them (publishing.h); a failed or stopped run removes them, and whatever was there
// before stays as it was.
//
// Glossary (see also output_file.h and output_folder.h):
// - batch: the lines routed to a file and not yet written to it (file_entry.pending).
// - publish: rename every temporary file to its target, at the successful end of the run.
//
// 1. Lines reach each file in the order they were handed over; batching and giving back
//    descriptors never change a file's bytes. Whole batches of lines may be handed over at once.
// 2. Nothing at a target's name changes before publish_files, except for direct outputs.
// 3. The memory all batches take together stays within pending_bound, plus one line.
// 4. When the system refuses a descriptor, the earliest-seen file still open gives its back. The
//    folders' descriptors stay open for the whole run.
// 5. With `sync` set, every temporary file is made durable before publishing begins, each by its
//    own fdatasync; without it no sync call of any kind is made.
// 6. With compression, every batch goes out as one whole gzip member or zstd frame: a file is
//    the members of its batches one after another, read back as their bytes joined, and no
//    compressor state is kept per file (thousands of files would each hold one).
#ifndef ROWSPLIT_FILE_TABLE_H
#define ROWSPLIT_FILE_TABLE_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <string>

#include "compress_sink.h"
#include "file_identity.h"
#include "line_buffer.h"
#include "output_folder.h"
#include "output_name.h"
#include "output_target.h"
#include "split_status.h"
#include "write_pool.h"

struct file_entry {
    char *file_name;  // prefix, value, suffix: the name the messages give
    char *target;  // the file it becomes (links followed)
    size_t target_base;  // where target's last step starts
    size_t folder;  // the target's folder in the table's folders
    char *temp_name;  // its temporary file's last step, or null for a direct output
    char *kept_name;  // while publishing: the last step of the replaced file's second name
    int fd;  // open descriptor, or -1 (closed to free a descriptor, or published)
    int write_error;  // errno of the first write to the file that failed, or 0
    dev_t device;  // the temporary file, or the direct output
    ino_t inode;
    line_buffer pending;  // the batch
    size_t unsent;  // bytes written since the disk was last asked to take them
    bool sync_asked;  // its bytes are all handed over and their sync asked for
};

struct file_table {
    file_entry *file_array = nullptr;  // in the order the values were first seen
    size_t file_array_size = 0;
    size_t capacity = 0;

    const char *filename_prefix = "";
    const char *filename_suffix = ".csv";

    // While set, remove_files is what the end of the run does; cleared once every file is in
    // place.
    int call_remove_files = 1;

    // Asked whenever a system call was interrupted and before each new file: true when the run
    // is to stop.
    bool (*stop_requested)(void) = nullptr;

    // The file the next line goes to: the one selected last.
    size_t current_entry = no_entry;
    // Every entry before this one has no open descriptor.
    size_t first_maybe_open = 0;

    size_t pending_bound = 64u << 20;
    size_t pending_memory = 0;  // the sum of the batches' capacities
    size_t piece_for = no_entry, piece = 0;

    identity_index identities;
    folder_table folders;
    bool sync = true;  // rule 5
    // After a successful publish: the first kept file that could not be removed (its path, its
    // errno). The output is whole all the same; the driver says what was left behind.
    char *kept_left = nullptr;
    int kept_left_error = 0;
    char *failed_folder = nullptr;  // the folder a failure of publishing names, when it was one
    int input_known = 0;
    dev_t input_device = 0;
    ino_t input_inode = 0;

    // When set, the batches of temporary files are written by these threads (write_pool.h).
    write_pool *writers = nullptr;

    // When set, every batch is compressed by it into `packed` before it is written.
    compress_sink *packer = nullptr;
    std::string packed;

    char token[RUN_TOKEN_LENGTH + 1] = "";
    sticky_rules rules = {0, 0, 0};
    size_t name_max = 255;  // the longest last step a temporary name may have
};

// Sets the table up for a run: the names' parts, the bound of the batches, the stop hook, a fresh
// run token and the system's rules for sticky folders.
void init_file_table(file_table *t, const char *prefix, const char *suffix, size_t pending_bound,
                     bool (*stop_requested)(void));

// From now on the batches of temporary files are written on up to `threads` threads of their
// own; where none can start, by the caller as before. The table's decisions (which batch is
// written when, which descriptor is given back) stay the same: only who makes the write(2) calls
// changes.
void write_with_threads(file_table *t, unsigned threads);

// From now on every batch is written compressed so (compression::none: as it is). On the
// caller's thread: the writer threads then take no batches.
void compress_files(file_table *t, compression kind);

// Raises the soft limit of open descriptors to the hard one, so that descriptors are given back
// only when the system really runs short. Once, before the input is read.
void raise_open_file_limit(void);

// Makes an existing entry's file the one write_line writes to.
inline void select_entry(file_table *t, size_t entry) {
    t->current_entry = entry;
    // With thousands of values the end of this value's batch is rarely in the cache; fetching it
    // now overlaps the wait with parsing the rest of the record.
    const line_buffer *b = &t->file_array[entry].pending;
    if (b->data) {
        __builtin_prefetch(b->data + b->length, 1);
        __builtin_prefetch(b->data + b->length + 64, 1);
    }
}

// What write_lines does when the lines do not simply go at the end of the batch.
split_status write_lines_through(file_table *t, size_t entry, const char *bytes, size_t n);

// Hands whole lines to an entry's file, after those handed over before. Inline for the usual
// case, where they fit in the batch's memory and fill no piece: they are only copied there.
inline split_status write_lines(file_table *t, size_t entry, const char *bytes, size_t n) {
    line_buffer *b = &t->file_array[entry].pending;
    if (t->piece_for == t->file_array_size && b->capacity - b->length >= n &&
        (t->file_array[entry].fd < 0 || b->length + n < t->piece) &&
        t->pending_memory <= t->pending_bound) {
        if (n != 0) memcpy(b->data + b->length, bytes, n);
        b->length += n;
        return split_ok();
    }
    return write_lines_through(t, entry, bytes, n);
}

// The same as `count` calls of write_lines, one for each line (`lengths` in order, the bytes one
// after another), in one pass: the lines that would each be only copied are copied together.
inline split_status write_lines_each(file_table *t, size_t entry, const char *bytes,
                                     const size_t *lengths, size_t count) {
    size_t i = 0;
    while (i < count) {
        const line_buffer *b = &t->file_array[entry].pending;
        size_t run = 0, j = i;
        if (t->piece_for == t->file_array_size && t->pending_memory <= t->pending_bound) {
            const bool open = t->file_array[entry].fd >= 0;
            const size_t room = b->capacity - b->length;
            while (j < count && run + lengths[j] <= room &&
                   (!open || b->length + run + lengths[j] < t->piece))
                run += lengths[j++];
        }
        if (j == i) run = lengths[j++];  // a line write_lines does more for than copy it
        split_status s = write_lines(t, entry, bytes, run);
        if (s.code != SPLIT_OK) return s;
        bytes += run;
        i = j;
    }
    return split_ok();
}

// The same, to the entry selected last.
inline split_status write_line(file_table *t, const line_buffer *line) {
    return write_lines(t, t->current_entry, line->data, line->length);
}

// Gives back the descriptor of the earliest-seen file that is still open, after writing its
// batch; *closed tells whether there was one.
split_status close_one_file(file_table *t, bool *closed);

// Whether the run is to stop: asked whenever a system call was interrupted.
inline bool stopping(const file_table *t) {
    return t->stop_requested != nullptr && t->stop_requested();
}

// Remembers that an entry has a descriptor open again.
inline void note_open(file_table *t, size_t entry) {
    if (entry < t->first_maybe_open) t->first_maybe_open = entry;
}

// Runs `open_fd` (which answers an errno) until it succeeds, a stop is asked for, or it fails
// for good. When the system refuses another descriptor, one is given back (that of the
// earliest-seen file still open) and the open is tried again. Another thread of the process may
// take the descriptor meanwhile (the C library's allocator reads a file when a thread first
// needs an arena of its own), so a refusal after one was given back gives back the next, until
// the table has none open.
template <class Open>
split_status open_with_budget(file_table *t, Open open_fd) {
    for (;;) {
        int e = open_fd();
        if (e == 0) return split_ok();
        if (e == EINTR) {
            if (stopping(t)) return split_fail(SPLIT_STOPPED);
            continue;
        }
        if (e == EMFILE || e == ENFILE) {
            bool closed = false;
            split_status s = close_one_file(t, &closed);
            if (s.code != SPLIT_OK) return s;
            if (closed) continue;
        }
        return split_fail(SPLIT_OPEN_FAILED, e);
    }
}

// The target's last step in its folder.
inline const char *target_base(const file_entry *e) { return e->target + e->target_base; }

// The descriptor of the entry's folder.
inline int folder_fd(const file_table *t, const file_entry *e) {
    return t->folders.folders[e->folder].fd;
}

// Writes every batch, makes the temporary files durable (rule 5: on the writer threads, several
// at once, where the table has them) and closes every descriptor.
split_status close_all_files(file_table *t);

// Closes every descriptor and removes the temporary files not yet published.
void remove_files(file_table *t);

void free_file_table(file_table *t);

#endif
