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

// Up to this many temporary files, each is made durable on its own before it is closed; past it
// one call makes the whole file system durable, which costs far less than thousands of flushes.
const size_t sync_each_up_to = 8;

// How many other names a temporary file may try when its name is taken by a file not of this run.
const unsigned max_variants = 100;

bool stopping(const file_table *t) { return t->stop_requested != nullptr && t->stop_requested(); }

bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE; }

split_status open_failure(int error) { return split_fail(SPLIT_OPEN_FAILED, error); }

// Writes an entry's batch to its open descriptor and empties it; with `keep` its memory stays for
// the next lines, unless it grew past one piece (a long line, or a closed file's batch). A failed
// write is not reported here: like a stream's error indicator it is kept, later writes to the
// file are skipped, and closing the file reports it.
split_status write_pending(file_table *t, file_entry *e, bool keep) {
    size_t done = 0;
    while (done < e->pending.length && e->write_error == 0) {
        size_t written = 0;
        int err = write_bytes(e->fd, e->pending.data + done, e->pending.length - done, &written);
        done += written;
        if (err == EINTR) {
            if (stopping(t)) return split_fail(SPLIT_STOPPED);
        } else if (err != 0) {
            e->write_error = err;
        }
    }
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
    if (sync && e->write_error == 0) e->write_error = sync_file(e->fd);
    int closed = close_output(e->fd);
    if (e->write_error == 0) e->write_error = closed;
    e->fd = -1;
    if (e->write_error != 0) return split_fail(SPLIT_WRITE_FAILED, e->write_error, e->file_name);
    return split_ok();
}

void note_open(file_table *t, size_t entry) {
    if (entry < t->first_maybe_open) t->first_maybe_open = entry;
}

// Runs `open_fd` (which answers an errno) until it succeeds, a stop is asked for, or it fails
// for good. When the system refuses another descriptor, one is given back (that of the
// earliest-seen file still open) and the open is tried once more.
template <class Open>
split_status open_with_budget(file_table *t, Open open_fd) {
    bool retried = false;
    for (;;) {
        int e = open_fd();
        if (e == 0) return split_ok();
        if (e == EINTR) {
            if (stopping(t)) return split_fail(SPLIT_STOPPED);
            continue;
        }
        if (out_of_descriptors(e) && !retried) {
            bool closed = false;
            split_status s = close_one_file(t, &closed);
            if (s.code != SPLIT_OK) return s;
            retried = true;
            if (closed) continue;
        }
        return open_failure(e);
    }
}

// Reopens a closed entry's file for appending, so that its lines go after what it holds and no
// second header is written.
split_status reopen_entry(file_table *t, size_t entry) {
    file_entry *e = &t->file_array[entry];
    const bool temporary = e->temp_name != nullptr;
    const char *path = temporary ? e->temp_name : e->target;
    int fd = -1;
    split_status s = open_with_budget(
        t, [&] { return reopen_output(path, temporary, e->device, e->inode, &fd); });
    if (s.code != SPLIT_OK) return s;
    e = &t->file_array[entry];
    e->fd = fd;
    note_open(t, entry);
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

// --- Creating a value's file -------------------------------------------------------------------

char *join(const char *folder, size_t folder_length, const char *name) {
    size_t name_length = strlen(name);
    char *path = static_cast<char *>(malloc(folder_length + name_length + 1));
    if (path == nullptr) return nullptr;
    memcpy(path, folder, folder_length);
    memcpy(path + folder_length, name, name_length + 1);
    return path;
}

// Whether the folder of an entry's temporary file takes names without regard to ASCII case: its
// name with the word "rowsplit" in capitals leads to the same file.
bool folder_folds_case(const file_entry *e) {
    const char *path = e->temp_name;
    const char *last = strrchr(path, '/');
    const size_t step = last ? static_cast<size_t>(last - path) + 1 : 0;
    const size_t word = temp_name_word(path + step);
    if (word == 0) return false;
    char *upper = join(path, strlen(path), "");
    if (upper == nullptr) return false;
    for (size_t i = step + word; i < step + word + 8 && upper[i]; i++)
        upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    struct stat st;
    const bool same = lstat(upper, &st) == 0 && st.st_dev == e->device && st.st_ino == e->inode;
    free(upper);
    return same;
}

split_status two_values(const file_table *t, size_t entry, size_t other) {
    return split_fail(SPLIT_TWO_VALUES, 0, t->file_array[entry].file_name,
                      t->file_array[other].file_name);
}

// Creates the temporary file of a new entry in its target's folder. Its name is taken when a
// temporary file of another entry has it (rule 2 of the file table: the two targets are one
// file) or, rarely, when something else stands there, which a variant of the name steps around.
split_status create_temp(file_table *t, size_t entry, const output_target *target) {
    file_entry *e = &t->file_array[entry];
    const char *base = target->path + target->base_offset;
    const struct stat *replaced = target->exists ? &target->st : nullptr;
    size_t name_max = t->name_max;
    bool measured = false;
    for (unsigned variant = 0; variant < max_variants;) {
        bool shortened = false;
        char *name = make_temp_name(base, t->token, variant, name_max, &shortened);
        char *path = name ? join(target->path, target->base_offset, name) : nullptr;
        free(name);
        if (path == nullptr) return split_fail(SPLIT_NO_MEMORY);
        int fd = -1;
        struct stat st;
        split_status s =
            open_with_budget(t, [&] { return create_temp_file(path, replaced, &fd, &st); });
        e = &t->file_array[entry];
        if (s.code == SPLIT_OK) {
            e->temp_name = path;
            e->fd = fd;
            e->device = st.st_dev;
            e->inode = st.st_ino;
            return add_identity(&t->identities, st.st_dev, st.st_ino, entry)
                       ? split_ok()
                       : split_fail(SPLIT_NO_MEMORY);
        }
        if (s.code != SPLIT_OPEN_FAILED) {
            free(path);
            return s;
        }
        if (s.error == EEXIST) {
            struct stat there;
            size_t other = lstat(path, &there) == 0
                               ? find_identity(&t->identities, there.st_dev, there.st_ino)
                               : no_entry;
            free(path);
            if (other != no_entry) {
                // A shortened name may be shared by two last steps that differ in case after the
                // part kept, and on a file system that tells case apart they are two files.
                const file_entry *o = &t->file_array[other];
                if (!shortened || strcmp(o->target, target->path) == 0 ||
                    folder_folds_case(o))
                    return two_values(t, entry, other);
            }
            variant++;
            continue;
        }
        free(path);
        if (s.error == ENAMETOOLONG && !measured) {
            // The folder's own limit, which may be below the usual one.
            measured = true;
            char *folder = join(target->path, target->base_offset, ".");
            if (folder == nullptr) return split_fail(SPLIT_NO_MEMORY);
            long limit = pathconf(folder, _PC_NAME_MAX);
            free(folder);
            if (limit > 0) name_max = static_cast<size_t>(limit);
            if (strlen(base) > name_max || name_max < 64) return s;
            continue;
        }
        return s;
    }
    return open_failure(EEXIST);
}

split_status append_entry(file_table *t, char *file_name, size_t *entry) {
    if (t->file_array_size == t->capacity) {
        size_t grown = t->capacity ? t->capacity * 2 : 16;
        void *moved = grown > static_cast<size_t>(-1) / sizeof(file_entry)
                          ? nullptr
                          : realloc(t->file_array, grown * sizeof(file_entry));
        if (moved == nullptr) {
            free(file_name);
            return split_fail(SPLIT_NO_MEMORY);
        }
        t->file_array = static_cast<file_entry *>(moved);
        t->capacity = grown;
    }
    *entry = t->file_array_size++;
    t->file_array[*entry] =
        file_entry{file_name, nullptr, nullptr, -1, 0, 0, 0, line_buffer{nullptr, 0, 0}};
    return split_ok();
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

void raise_open_file_limit(void) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    // Refused (an unlimited hard limit is more than the kernel grants): the old limit stays, and
    // descriptors are given back at its refusals as before.
    setrlimit(RLIMIT_NOFILE, &lim);
}

void set_input_identity(file_table *t, int input_fd) {
    struct stat st;
    if (fstat(input_fd, &st) == 0) {
        t->input_known = 1;
        t->input_device = st.st_dev;
        t->input_inode = st.st_ino;
    }
}

split_status create_file(file_table *t, const char *value, size_t value_length,
                         const char *header, size_t header_length) {
    if (value_is_refused(value, value_length, t->filename_prefix, t->filename_suffix))
        return open_failure(EINVAL);
    char *file_name = make_file_name(t->filename_prefix, value, value_length, t->filename_suffix);
    if (file_name == nullptr) return split_fail(SPLIT_NO_MEMORY);
    size_t entry = 0;
    split_status s = append_entry(t, file_name, &entry);
    if (s.code != SPLIT_OK) return s;

    output_target target;
    int e = resolve_output_target(file_name, t->rules.user, &target);
    if (e != 0) return e == ENOMEM ? split_fail(SPLIT_NO_MEMORY) : open_failure(e);
    t->file_array[entry].target = target.path;  // owned by the entry from here on
    const struct stat *st = &target.st;
    // A break value may spell the input's own name (splitting data.csv on the value "data"), and
    // replacing that would destroy the input. The test goes by device and inode, so links and a
    // redirected standard input are caught as well as the plain name.
    if (target.exists && t->input_known && st->st_dev == t->input_device &&
        st->st_ino == t->input_inode)
        return split_fail(SPLIT_INPUT_OVERWRITE, 0, file_name);
    // A stop that came while this piece of input was parsed ends the run before it creates
    // anything more.
    if (stopping(t)) return split_fail(SPLIT_STOPPED);
    // Only another user's file in a sticky folder needs the kernel's settings.
    if (target.exists && (target.folder_st.st_mode & S_ISVTX)) read_sticky_settings(&t->rules);
    e = check_target_writable(&target, &t->rules);
    if (e != 0) return open_failure(e);

    if (target.exists && !S_ISREG(st->st_mode)) {
        int fd = -1;
        s = open_with_budget(t, [&] { return open_direct_output(target.path, &fd); });
        if (s.code != SPLIT_OK) return s;
        file_entry *d = &t->file_array[entry];
        d->fd = fd;
        d->device = st->st_dev;
        d->inode = st->st_ino;
    } else {
        size_t other = target.exists ? find_identity(&t->identities, st->st_dev, st->st_ino)
                                     : no_entry;
        if (other != no_entry) return two_values(t, entry, other);
        s = create_temp(t, entry, &target);
        if (s.code != SPLIT_OK) return s;
        if (target.exists && !add_identity(&t->identities, st->st_dev, st->st_ino, entry))
            return split_fail(SPLIT_NO_MEMORY);
    }
    note_open(t, entry);
    select_entry(t, entry);
    return header_length != 0 ? write_lines(t, entry, header, header_length) : split_ok();
}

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
    if (!line_append(&e->pending, bytes, n)) return split_fail(SPLIT_NO_MEMORY);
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
    size_t temporary = 0;
    bool all_open = true;
    for (size_t i = 0; i < t->file_array_size; i++) {
        if (t->file_array[i].temp_name == nullptr) continue;
        temporary++;
        all_open = all_open && t->file_array[i].fd >= 0;
    }
    const bool sync_each = all_open && temporary <= sync_each_up_to;
    for (size_t i = 0; i < t->file_array_size; i++) {
        split_status s = split_ok();
        if (t->file_array[i].pending.length != 0 && t->file_array[i].fd < 0)
            s = reopen_entry(t, i);
        file_entry *e = &t->file_array[i];
        if (s.code == SPLIT_OK && e->fd >= 0)
            s = close_entry(t, e, sync_each && e->temp_name != nullptr);
        if (s.code != SPLIT_OK) return s;
    }
    t->first_maybe_open = t->file_array_size;
    if (sync_each) return split_ok();
    // One flush for each file system the temporary files are on; most runs write to one.
    dev_t synced[16];
    size_t synced_count = 0;
    for (size_t i = 0; i < t->file_array_size; i++) {
        const file_entry *e = &t->file_array[i];
        if (e->temp_name == nullptr) continue;
        bool seen = false;
        for (size_t j = 0; j < synced_count && !seen; j++) seen = synced[j] == e->device;
        if (seen) continue;
        int err = sync_file_system(e->temp_name);
        if (err != 0) return split_fail(SPLIT_WRITE_FAILED, err, e->file_name);
        if (synced_count < sizeof synced / sizeof synced[0]) synced[synced_count++] = e->device;
    }
    return split_ok();
}

split_status publish_files(file_table *t) {
    for (size_t i = 0; i < t->file_array_size; i++) {
        file_entry *e = &t->file_array[i];
        if (e->temp_name == nullptr) continue;
        int err = publish_temp_file(e->temp_name, e->target);
        if (err != 0) return split_fail(SPLIT_WRITE_FAILED, err, e->file_name);
        free(e->temp_name);
        e->temp_name = nullptr;
    }
    t->call_remove_files = 0;
    return split_ok();
}

void remove_files(file_table *t) {
    for (size_t i = t->file_array_size; i-- > 0;) {
        file_entry *e = &t->file_array[i];
        if (e->fd >= 0) {
            close(e->fd);
            e->fd = -1;
        }
        line_release(&e->pending);
        if (e->temp_name != nullptr) {
            remove_temp_file(e->temp_name, e->device, e->inode);
            free(e->temp_name);
            e->temp_name = nullptr;
        }
    }
    t->pending_memory = 0;
    t->current_entry = no_entry;
}

void free_file_table(file_table *t) {
    for (size_t i = 0; i < t->file_array_size; i++) {
        file_entry *e = &t->file_array[i];
        if (e->fd >= 0) close(e->fd);
        free(e->file_name);
        free(e->target);
        free(e->temp_name);
        line_release(&e->pending);
    }
    free(t->file_array);
    free_identities(&t->identities);
    *t = file_table{};
}
