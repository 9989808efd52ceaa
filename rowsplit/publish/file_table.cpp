#include "file_table.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output_file.h"

namespace {

// Lines are gathered per file in memory and written in pieces of up to write_chunk bytes, one
// write(2) each. A value whose descriptor was given back keeps gathering its lines, so that a run
// with more values than descriptors reopens a file once per batch, not once per record. Past
// pending_bound the largest batch is written out and its memory given back. So the batches take
// min(values * write_chunk + lines of closed files, the bound): 1.6 MiB for 50 values.
const size_t write_chunk = 32 * 1024;

// Bytes handed to the writer threads and not yet written, at most.
const size_t writers_bound = 8u << 20;

// Hands an entry's batch to the writer threads, giving the entry a new buffer of the same size
// where it keeps one, so that the table goes on exactly as after a write of its own. False when
// that cannot be done (no memory for a buffer), or *stopped when a stop came while the pool was
// full.
bool hand_over_pending(file_table *t, file_entry *e, bool keep, bool *stopped) {
    const bool stays = keep && e->pending.capacity <= write_chunk;
    char *fresh = stays ? pool_buffer(t->writers, e->pending.capacity) : nullptr;
    if (stays && fresh == nullptr) return false;
    const size_t file = static_cast<size_t>(e - t->file_array);
    if (!pool_write(t->writers, file, e->fd, e->pending.data, e->pending.length,
                    e->pending.capacity, t->stop_requested)) {
        free(fresh);
        *stopped = true;
        return true;
    }
    if (stays) {
        e->pending.data = fresh;
        e->pending.length = 0;
    } else {
        t->pending_memory -= e->pending.capacity;
        e->pending = line_buffer{nullptr, 0, 0};
    }
    return true;
}

// The write error the writer threads met for an entry's file, once its batches are written.
void collect_write_error(file_table *t, file_entry *e) {
    if (t->writers == nullptr || e->temp_name == nullptr) return;
    int error = pool_finish_file(t->writers, static_cast<size_t>(e - t->file_array));
    if (e->write_error == 0) e->write_error = error;
}

// Writes n bytes to an entry's open descriptor on this thread. A failed write is kept as the
// file's error (see write_pending), and later bytes are skipped.
split_status write_now(file_table *t, file_entry *e, const char *bytes, size_t n) {
    size_t done = 0;
    while (done < n && e->write_error == 0) {
        size_t written = 0;
        int err = write_bytes(e->fd, bytes + done, n - done, &written);
        done += written;
        e->unsent += written;
        if (err == EINTR) {
            if (stopping(t)) return split_fail(SPLIT_STOPPED);
        } else if (err != 0) {
            e->write_error = err;
        }
    }
    if (e->temp_name != nullptr && e->unsent >= writeback_step && t->sync) {
        start_writeback(e->fd);
        e->unsent = 0;
    }
    return split_ok();
}

// Writes an entry's batch to its open descriptor and empties it; with `keep` its memory stays for
// the next lines, unless it grew past one piece (a long line, or a closed file's batch). A failed
// write is not reported here: like a stream's error indicator it is kept, later writes to the
// file are skipped, and closing the file reports it.
split_status write_pending(file_table *t, file_entry *e, bool keep) {
    const char *bytes = e->pending.data;
    size_t length = e->pending.length;
    if (t->packer != nullptr && length != 0 && e->write_error == 0) {
        t->packed.clear();
        int err = t->packer->begin();
        if (err == 0) err = t->packer->add(bytes, length, &t->packed);
        if (err == 0) err = t->packer->end(&t->packed);
        if (err != 0) return split_fail(SPLIT_NO_MEMORY);
        bytes = t->packed.data();
        length = t->packed.size();
    } else if (t->writers != nullptr && e->temp_name != nullptr && e->pending.length != 0 &&
               e->write_error == 0) {
        bool stopped = false;
        if (hand_over_pending(t, e, keep, &stopped))
            return stopped ? split_fail(SPLIT_STOPPED) : split_ok();
        // No buffer to go on with: this batch is written here, after those in flight.
        collect_write_error(t, e);
    }
    split_status s = write_now(t, e, bytes, length);
    if (s.code != SPLIT_OK) return s;
    e->pending.length = 0;
    if (!keep || e->pending.capacity > write_chunk) {
        t->pending_memory -= e->pending.capacity;
        line_release(&e->pending);
    }
    return split_ok();
}

// Writes what is gathered and closes an entry's descriptor, after making its bytes durable when
// `sync` is set. A write that failed (a full disk, a file size limit) means the file is not what
// the run wrote, and the run must not end as a success.
split_status close_entry(file_table *t, file_entry *e, bool sync) {
    split_status s = write_pending(t, e, false);
    if (s.code != SPLIT_OK) return s;
    collect_write_error(t, e);
    if (sync && e->write_error == 0) e->write_error = sync_file(e->fd);
    int closed = close_output(e->fd);
    if (e->write_error == 0) e->write_error = closed;
    e->fd = -1;
    if (e->write_error != 0) return split_fail(SPLIT_WRITE_FAILED, e->write_error, e->file_name);
    return split_ok();
}

// Reopens a closed entry's file for appending, so that its lines go after what it holds and no
// second header is written.
split_status reopen_entry(file_table *t, size_t entry) {
    file_entry *e = &t->file_array[entry];
    const bool temporary = e->temp_name != nullptr;
    const char *name = temporary ? e->temp_name : target_base(e);
    const int folder = folder_fd(t, e);
    int fd = -1;
    split_status s = open_with_budget(
        t, [&] { return reopen_output(folder, name, temporary, e->device, e->inode, &fd); });
    e = &t->file_array[entry];
    if (s.code == SPLIT_OPEN_FAILED) s.name = e->file_name;
    if (s.code != SPLIT_OK) return s;
    e->fd = fd;
    note_open(t, entry);
    return split_ok();
}

// Hands an entry's last batch and the request to sync it to the writer threads, keeping its
// descriptor open until the sync is done (close_entry then waits for it).
split_status ask_sync(file_table *t, size_t entry) {
    file_entry *e = &t->file_array[entry];
    split_status s = write_pending(t, e, false);
    if (s.code != SPLIT_OK) return s;
    e = &t->file_array[entry];
    if (!pool_sync(t->writers, entry, e->fd, t->stop_requested)) return split_fail(SPLIT_STOPPED);
    e->sync_asked = true;
    return split_ok();
}

split_status write_largest_pending(file_table *t) {
    size_t largest = no_entry;
    for (size_t i = 0; i < t->file_array_size; i++) {
        const file_entry *e = &t->file_array[i];
        if (e->pending.capacity != 0 &&
            (largest == no_entry || e->pending.capacity > t->file_array[largest].pending.capacity))
            largest = i;
    }
    if (largest == no_entry) return split_ok();
    if (t->file_array[largest].fd < 0) {
        split_status s = reopen_entry(t, largest);
        if (s.code != SPLIT_OK) return s;
    }
    return write_pending(t, &t->file_array[largest], false);
}

}  // namespace

void init_file_table(file_table *t, const char *prefix, const char *suffix, size_t pending_bound,
                     bool (*stop_requested)(void)) {
    *t = file_table{};
    t->filename_prefix = prefix;
    t->filename_suffix = suffix;
    t->pending_bound = pending_bound;
    t->stop_requested = stop_requested;
    make_run_token(t->token);
    t->rules = current_sticky_rules();
}

void write_with_threads(file_table *t, unsigned threads) {
    if (t->writers == nullptr && threads > 0)
        t->writers = start_write_pool(threads, writers_bound, t->sync);
}

void compress_files(file_table *t, compression kind) {
    delete t->packer;
    t->packer = kind == compression::none ? nullptr : new compress_sink(kind);
}

void raise_open_file_limit(void) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    // Refused (an unlimited hard limit is more than the kernel grants): the old limit stays, and
    // descriptors are given back at its refusals as before.
    setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {

// Where the batch cannot grow, the lines go to the file at once, after its batch and after what
// the writer threads hold of it: the file's bytes are the same, and no memory is needed. So a
// run short of memory goes on (on several threads, the workers and the writer threads' batches
// hold some of what one thread would have had) instead of failing with "Out of memory".
split_status write_without_memory(file_table *t, size_t entry, const char *bytes, size_t n) {
    if (t->file_array[entry].fd < 0) {
        split_status s = reopen_entry(t, entry);
        if (s.code != SPLIT_OK) return s;
    }
    file_entry *e = &t->file_array[entry];
    split_status s = write_pending(t, e, false);
    if (s.code != SPLIT_OK) return s;
    collect_write_error(t, e);
    return write_now(t, e, bytes, n);
}

}  // namespace

split_status write_lines_through(file_table *t, size_t entry, const char *bytes, size_t n) {
    file_entry *e = &t->file_array[entry];
    // An open file takes its lines a piece at a time; a closed one keeps them until the bound.
    // The pieces shrink as values grow in number (down to 4 KiB), so that the open files' batches
    // fill at most half the bound and the rest is left for the batches of closed files. Worked
    // out again only when a value has been added, not for every line.
    if (t->piece_for != t->file_array_size) {
        size_t piece = t->pending_bound / 2 / (t->file_array_size + 1);
        t->piece = piece > write_chunk ? write_chunk : piece < 4096 ? 4096 : piece;
        t->piece_for = t->file_array_size;
    }
    split_status s = split_ok();
    if (e->fd >= 0 && e->pending.length != 0 && e->pending.length + n > t->piece) {
        s = write_pending(t, e, true);
        if (s.code != SPLIT_OK) return s;
    }
    size_t before = e->pending.capacity;
    if (!line_append(&e->pending, bytes, n)) return write_without_memory(t, entry, bytes, n);
    t->pending_memory += e->pending.capacity - before;
    if (e->fd >= 0 && e->pending.length >= t->piece) {
        s = write_pending(t, e, true);
        if (s.code != SPLIT_OK) return s;
    }
    if (t->pending_memory > t->pending_bound) return write_largest_pending(t);
    return s;
}

split_status close_one_file(file_table *t, bool *closed) {
    *closed = false;
    for (size_t i = t->first_maybe_open; i < t->file_array_size; i++) {
        if (t->file_array[i].fd >= 0) {
            t->first_maybe_open = i + 1;
            *closed = true;
            return close_entry(t, &t->file_array[i], false);
        }
    }
    t->first_maybe_open = t->file_array_size;
    return split_ok();
}

split_status close_all_files(file_table *t) {
    // First every file's last bytes go out and, with the writer threads, its sync is asked for,
    // so that the files sync side by side; a file whose descriptor was given back is reopened to
    // be synced. Giving back a descriptor meanwhile closes the earliest open file, whose sync was
    // asked for already and which close_entry waits for.
    for (size_t i = 0; i < t->file_array_size; i++) {
        file_entry *e = &t->file_array[i];
        const bool sync = t->sync && e->temp_name != nullptr;
        split_status s = split_ok();
        if (e->fd < 0 && (e->pending.length != 0 || sync)) s = reopen_entry(t, i);
        if (s.code != SPLIT_OK) return s;
        e = &t->file_array[i];
        if (e->fd < 0) continue;
        s = sync && t->writers != nullptr ? ask_sync(t, i) : close_entry(t, e, sync);
        if (s.code != SPLIT_OK) return s;
    }
    for (size_t i = 0; i < t->file_array_size; i++) {
        file_entry *e = &t->file_array[i];
        if (e->fd < 0) continue;
        split_status s = close_entry(t, e, false);
        if (s.code != SPLIT_OK) return s;
    }
    t->first_maybe_open = t->file_array_size;
    return split_ok();
}

void remove_files(file_table *t) {
    // No writer thread may write through a descriptor that is closed below, nor one that a later
    // open gets the number of.
    if (t->writers != nullptr) pool_abandon(t->writers);
    for (size_t i = t->file_array_size; i-- > 0;) {
        file_entry *e = &t->file_array[i];
        if (e->fd >= 0) {
            close(e->fd);
            e->fd = -1;
        }
        line_release(&e->pending);
        if (e->temp_name != nullptr) {
            remove_if_same(folder_fd(t, e), e->temp_name, e->device, e->inode);
            free(e->temp_name);
            e->temp_name = nullptr;
        }
    }
    t->pending_memory = 0;
    t->current_entry = no_entry;
}

void free_file_table(file_table *t) {
    stop_write_pool(t->writers);
    for (size_t i = 0; i < t->file_array_size; i++) {
        file_entry *e = &t->file_array[i];
        if (e->fd >= 0) close(e->fd);
        free(e->file_name);
        free(e->target);
        free(e->temp_name);
        free(e->kept_name);
        line_release(&e->pending);
    }
    free(t->file_array);
    free_identities(&t->identities);
    close_folders(&t->folders);
    free(t->kept_left);
    free(t->failed_folder);
    delete t->packer;
    *t = file_table{};
}
