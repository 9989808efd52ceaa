#include "file_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "helper.h"
#include "interrupt.h"
#include "record_buffers.h"
#include "settings.h"

file_entry *file_array = NULL;
size_t file_array_size = 0;
const char *filename_prefix = "";
const char *filename_suffix = ".csv";
int call_remove_files = 1;

static size_t file_array_capacity = 0;

// The entry write_line writes to: the one selected last. None before the first selection.
static const size_t no_entry = static_cast<size_t>(-1);
static size_t current_entry = no_entry;

// Every entry before this index has no open descriptor, so the search for the earliest-seen open
// stream starts here instead of at the first entry.
static size_t first_maybe_open = 0;

// Lines are gathered per file in memory and written in pieces of up to write_chunk bytes, one
// write(2) each. A value whose descriptor was given back keeps gathering its lines, so that a run
// with more values than descriptors reopens a file once per batch, not once per record. The
// memory all these buffers hold together (what they have allocated, not only the lines in them)
// stays within pending_bound, plus one line: past it the largest buffer is written out and its
// memory given back. So they take min(values * write_chunk + lines of closed files, 64 MiB), 1.6
// MiB for 50 values. Test builds set a tiny bound, to run the same inputs through the path that
// reopens files all the time.
static const size_t write_chunk = 32 * 1024;
#ifndef ROWSPLIT_PENDING_BOUND
#define ROWSPLIT_PENDING_BOUND (64u << 20)
#endif
static const size_t pending_bound = ROWSPLIT_PENDING_BOUND;
static size_t pending_memory = 0;  // the sum of the buffers' capacities

// --- The indexes beside the table --------------------------------------------------------------
//
// Open addressing with linear probing over slots that hold an entry's index plus one (0 marks an
// empty slot), kept at most half full. One index finds a value, the other a file by device and
// inode; both only ever grow, as the table does.

struct entry_index {
    uint64_t *slots;
    size_t capacity;  // a power of two, or 0 before the first entry
    size_t used;
};

static entry_index value_index = {NULL, 0, 0};
static entry_index identity_index = {NULL, 0, 0};

static uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// The hash of a value and, in *value_length, where it ends: at the first NUL byte or at the end
// of the field, found in the same pass. FNV-1a, then a final mix for the low bits.
static uint64_t hash_value(const char *bytes, size_t n, size_t *value_length) {
    uint64_t h = 0xcbf29ce484222325ULL;
    size_t i = 0;
    for (; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) break;
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    *value_length = i;
    return mix(h);
}

static uint64_t hash_identity(dev_t device, ino_t inode) {
    const uint64_t spread = static_cast<uint64_t>(device) * 0x9e3779b97f4a7c15ULL;
    return mix(spread ^ static_cast<uint64_t>(inode));
}

static size_t slot_entry(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }

// The first 8 bytes of a value of n bytes, zeros after its end, as one number.
static uint64_t value_head_of(const char *bytes, size_t n) {
    uint64_t head = 0;
    memcpy(&head, bytes, n < 8 ? n : 8);
    return head;
}

static uint64_t value_hash_of(size_t entry) { return file_array[entry].value_hash; }
static uint64_t identity_hash_of(size_t entry) {
    return hash_identity(file_array[entry].device, file_array[entry].inode);
}

// A slot holds an entry's index plus one in its low 32 bits (0: empty) and the high 32 bits of
// the entry's hash above them, so that probing passes other entries without reading them.
static uint64_t slot_for(size_t entry, uint64_t hash) {
    return (hash & 0xffffffff00000000ULL) | static_cast<uint64_t>(entry + 1);
}

// The slot holding an entry that `matches`, or the empty slot where such an entry would go.
template <class Match>
static uint64_t *index_probe(const entry_index *ix, uint64_t hash, Match matches) {
    size_t mask = ix->capacity - 1;
    uint64_t tag = hash & 0xffffffff00000000ULL;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        uint64_t *slot = &ix->slots[at];
        if (*slot == 0) return slot;
        if ((*slot & 0xffffffff00000000ULL) == tag && matches(slot_entry(*slot))) return slot;
    }
}

static void index_add(entry_index *ix, size_t entry, uint64_t hash, uint64_t (*hash_of)(size_t)) {
    auto never = [](size_t) { return false; };
    if (entry >= 0xffffffffu) err("Out of memory");
    if ((ix->used + 1) * 2 > ix->capacity) {
        size_t grown = ix->capacity ? ix->capacity * 2 : 64;
        if (grown > static_cast<size_t>(-1) / sizeof(uint64_t)) err("Out of memory");
        entry_index bigger = {static_cast<uint64_t *>(xmalloc(grown * sizeof(uint64_t))), grown,
                              ix->used};
        memset(bigger.slots, 0, grown * sizeof(uint64_t));
        for (size_t i = 0; i < ix->capacity; i++) {
            if (ix->slots[i] != 0)
                *index_probe(&bigger, hash_of(slot_entry(ix->slots[i])), never) = ix->slots[i];
        }
        free(ix->slots);
        *ix = bigger;
    }
    *index_probe(ix, hash, never) = slot_for(entry, hash);
    ix->used++;
}

static void index_release(entry_index *ix) {
    free(ix->slots);
    ix->slots = NULL;
    ix->capacity = 0;
    ix->used = 0;
}

static size_t find_value(const char *bytes, size_t n, uint64_t hash) {
    if (value_index.capacity == 0) return no_entry;
    uint64_t head = value_head_of(bytes, n);
    uint64_t slot = *index_probe(&value_index, hash, [&](size_t i) {
        const file_entry *e = &file_array[i];
        return e->value_hash == hash && e->value_length == n && e->value_head == head &&
               (n <= 8 || memcmp(e->value + 8, bytes + 8, n - 8) == 0);
    });
    return slot == 0 ? no_entry : slot_entry(slot);
}

// The entry whose file (a regular file when it was created) has this identity, or no_entry.
static size_t find_identity(const struct stat *st) {
    if (identity_index.capacity == 0) return no_entry;
    const uint64_t hash = hash_identity(st->st_dev, st->st_ino);
    uint64_t slot = *index_probe(&identity_index, hash, [&](size_t i) {
        return file_array[i].device == st->st_dev && file_array[i].inode == st->st_ino;
    });
    return slot == 0 ? no_entry : slot_entry(slot);
}

// --- Input and limits ---------------------------------------------------------------------------

void raise_open_file_limit(void) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    // Refused (an unlimited hard limit is more than the kernel grants): the old limit stays, and
    // descriptors are given back at its refusals as before.
    setrlimit(RLIMIT_NOFILE, &lim);
}

// Device and inode of the input, when it could be had.
static int input_known = 0;
static dev_t input_device;
static ino_t input_inode;

void set_input_identity(FILE *input) {
    struct stat st;
    if (fstat(fileno(input), &st) == 0) {
        input_known = 1;
        input_device = st.st_dev;
        input_inode = st.st_ino;
    }
}

// A break value may spell the input's own name (splitting data.csv on the value "data"), and
// opening that "wb" would truncate the input while it is being read. The test goes by device and
// inode, so links and a redirected standard input are caught as well as the plain name.
static void refuse_input_file(const char *file_name) {
    struct stat st;
    if (input_known && stat(file_name, &st) == 0 && st.st_dev == input_device &&
        st.st_ino == input_inode) {
        fprintf(stderr, "Refusing to overwrite the input file %s\n", file_name);
        exit(1);
    }
}

// --- Output files -----------------------------------------------------------------------------

// Writes an entry's gathered lines to its open descriptor and empties the buffer; with `keep`
// its memory stays for the next lines, unless it grew past one piece (a long line, or a closed
// file's batch). A failed write is not reported here: like a stream's error indicator it is kept,
// later writes to the file are skipped, and closing the file reports it, so that the run fails
// exactly where it would have with buffered streams.
static void write_pending(file_entry *e, bool keep) {
    const char *p = e->pending.data;
    size_t left = e->pending.length;
    while (left != 0 && e->write_error == 0) {
        ssize_t n = write(e->fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            stop_if_requested();
        } else {
            e->write_error = n < 0 ? errno : EIO;
        }
    }
    e->pending.length = 0;
    if (!keep || e->pending.capacity > write_chunk) {
        pending_memory -= e->pending.capacity;
        line_release(&e->pending);
    }
}

// Writes what is gathered and closes an entry's descriptor. A write that failed (a full disk, a
// file size limit) means the file on disk is not what the run wrote, and the run must not end as
// a success.
static void close_entry(file_entry *e) {
    write_pending(e, false);
    if (close(e->fd) != 0 && e->write_error == 0 && errno != EINTR) e->write_error = errno;
    e->fd = -1;
    if (e->write_error != 0) {
        fprintf(stderr, "Failed to write file %s: %s\n", e->file_name, strerror(e->write_error));
        exit(1);
    }
}

int close_one_file(void) {
    for (size_t i = first_maybe_open; i < file_array_size; i++) {
        if (file_array[i].fd >= 0) {
            close_entry(&file_array[i]);
            first_maybe_open = i + 1;
            return 0;
        }
    }
    first_maybe_open = file_array_size;
    return -1;
}

static void note_open(size_t entry) {
    if (entry < first_maybe_open) first_maybe_open = entry;
}

// Reopens a closed entry's file for appending, so that its lines go after what it holds and no
// second header is written. When the platform refuses another descriptor, one is given back (that
// of the earliest-seen value still open) and the open is tried once more.
static void reopen_entry(size_t entry) {
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    int fd = open(file_array[entry].file_name, flags);
    if (fd < 0) {
        stop_if_requested();
        if (close_one_file() == 0) fd = open(file_array[entry].file_name, flags);
        if (fd < 0) {
            stop_if_requested();
            err("Failed to open file");
        }
    }
    file_array[entry].fd = fd;
    note_open(entry);
}

static void write_largest_pending(void) {
    size_t largest = no_entry;
    for (size_t i = 0; i < file_array_size; i++) {
        if (file_array[i].pending.capacity != 0 &&
            (largest == no_entry ||
             file_array[i].pending.capacity > file_array[largest].pending.capacity))
            largest = i;
    }
    if (largest == no_entry) return;
    if (file_array[largest].fd < 0) reopen_entry(largest);
    write_pending(&file_array[largest], false);
}

static void gather(size_t entry, const char *bytes, size_t n) {
    file_entry *e = &file_array[entry];
    // An open file takes its lines a piece at a time; a closed one keeps them until the bound.
    // The pieces shrink as values grow in number (down to 4 KiB), so that the open files' buffers
    // fill at most half the bound and the rest is left for the batches of closed files.
    // Worked out again only when a value has been added, not for every line.
    static size_t piece_for = no_entry, piece = 0;
    if (piece_for != file_array_size) {
        piece = pending_bound / 2 / (file_array_size + 1);
        piece = piece > write_chunk ? write_chunk : piece < 4096 ? 4096 : piece;
        piece_for = file_array_size;
    }
    if (e->fd >= 0 && e->pending.length != 0 && e->pending.length + n > piece)
        write_pending(e, true);
    size_t before = e->pending.capacity;
    line_append(&e->pending, bytes, n);
    pending_memory += e->pending.capacity - before;
    if (e->fd >= 0 && e->pending.length >= piece) write_pending(e, true);
    if (pending_memory > pending_bound) write_largest_pending();
}

void write_line(const line_buffer *line) { gather(current_entry, line->data, line->length); }

void close_all_files(void) {
    for (size_t i = 0; i < file_array_size; i++) {
        if (file_array[i].pending.length != 0 && file_array[i].fd < 0) reopen_entry(i);
        if (file_array[i].fd >= 0) close_entry(&file_array[i]);
    }
    first_maybe_open = file_array_size;
}

// The same retry for a new file's descriptor: open(2) without O_TRUNC, so that nothing is lost
// before the file has been told apart from those of the other values.
static int open_new_output_fd(const char *file_name) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    int fd = open(file_name, flags, 0666);
    if (fd >= 0) return fd;
    stop_if_requested();
    if (close_one_file() != 0) return -1;
    return open(file_name, flags, 0666);
}

// Creates (or truncates) the file of a new value. On a case-insensitive file system, or through
// a link, the name may lead to a file that an earlier value of this run already writes to; "wb"
// would truncate that file while it is being written and mix two values in one file. So the file
// is opened without truncation, recognised by device and inode, and only then emptied. A file of
// another value ends the run; a refused or failed open returns -1.
static int create_output(const char *file_name, struct stat *st) {
    int fd = open_new_output_fd(file_name);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    size_t other = S_ISREG(st->st_mode) ? find_identity(st) : no_entry;
    if (other != no_entry) {
        close(fd);
        fprintf(stderr, "Refusing to write two values into one file: %s is %s\n", file_name,
                file_array[other].file_name);
        exit(1);
    }
    if (S_ISREG(st->st_mode) && st->st_size != 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

char *make_file_name(const char *value) {
    size_t prefix_len = strlen(filename_prefix);
    size_t value_len = strlen(value);
    size_t suffix_len = strlen(filename_suffix);
    char *name = static_cast<char *>(xmalloc(prefix_len + value_len + suffix_len + 1));
    memcpy(name, filename_prefix, prefix_len);
    memcpy(name + prefix_len, value, value_len);
    memcpy(name + prefix_len + value_len, filename_suffix, suffix_len + 1);
    return name;
}

static size_t append_entry(char *value, size_t value_length, uint64_t hash, char *file_name,
                           int fd) {
    if (file_array_size == file_array_capacity) {
        size_t grown = file_array_capacity ? file_array_capacity * 2 : 16;
        if (grown > static_cast<size_t>(-1) / sizeof(file_entry)) err("Out of memory");
        file_array = static_cast<file_entry *>(xrealloc(file_array, grown * sizeof(file_entry)));
        file_array_capacity = grown;
    }
    size_t entry = file_array_size;
    file_entry *e = &file_array[entry];
    e->value = value;
    e->value_length = value_length;
    e->value_hash = hash;
    e->value_head = value_head_of(value, value_length);
    e->file_name = file_name;
    e->fd = fd;
    e->write_error = 0;
    e->pending = line_buffer{NULL, 0, 0};
    e->count = 1;
    e->device = 0;
    e->inode = 0;
    file_array_size++;
    index_add(&value_index, entry, hash, value_hash_of);
    return entry;
}

void select_file(const void *bytes, size_t length) {
    // The value is the field up to its first NUL byte, as a string. It is looked up in place, so
    // a value already in the table costs no allocation.
    const char *b = static_cast<const char *>(bytes);
    size_t value_len = 0;
    uint64_t hash = hash_value(b, length, &value_len);

    size_t found = find_value(b, value_len, hash);
    if (found != no_entry) {
        file_entry *e = &file_array[found];
        e->count++;
        // A closed file is not reopened here: its lines wait in memory (gather).
        if (!just_print_counts) {
            current_entry = found;
            // With thousands of values the end of this value's gathered lines is rarely in the
            // cache; fetching it now overlaps the wait with parsing the rest of the record.
            if (e->pending.data) {
                __builtin_prefetch(e->pending.data + e->pending.length, 1);
                __builtin_prefetch(e->pending.data + e->pending.length + 64, 1);
            }
        }
        return;
    }

    char *value = Strndup(b, value_len);
    if (just_print_counts) {
        append_entry(value, value_len, hash, NULL, -1);
        return;
    }
    if (memchr(value, '/', value_len) || memchr(value, '\\', value_len)) {
        free(value);
        err("Failed to open file");
    }
    char *file_name = make_file_name(value);
    refuse_input_file(file_name);
    // A stop that came while this piece of input was parsed ends the run before it creates
    // anything more.
    stop_if_requested();
    struct stat st;
    int fd = create_output(file_name, &st);
    if (fd < 0) {
        free(file_name);
        free(value);
        stop_if_requested();
        err("Failed to open file");
    }
    size_t entry = append_entry(value, value_len, hash, file_name, fd);
    note_open(entry);
    file_entry *e = &file_array[entry];
    if (S_ISREG(st.st_mode)) {
        e->device = st.st_dev;
        e->inode = st.st_ino;
        index_add(&identity_index, entry, hash_identity(st.st_dev, st.st_ino), identity_hash_of);
    }
    current_entry = entry;
    if (write_header && header_line.length != 0)
        gather(entry, header_line.data, header_line.length);
}

void print_counts(void) {
    for (size_t i = file_array_size; i-- > 0;)
        printf("%s: %lu\n", file_array[i].value, file_array[i].count);
}

void remove_files(void) {
    if (just_print_counts) return;
    for (size_t i = file_array_size; i-- > 0;) {
        file_entry *e = &file_array[i];
        if (e->fd >= 0) {
            close(e->fd);
            e->fd = -1;
        }
        line_release(&e->pending);
        // Only what is a regular file now is deleted: a prefix may point into a folder of device
        // nodes, and a value may name one, which the run opened but never created.
        struct stat st;
        if (lstat(e->file_name, &st) == 0 && S_ISREG(st.st_mode)) remove(e->file_name);
    }
    pending_memory = 0;
    current_entry = no_entry;
}

void cleanup(void) {
    if (call_remove_files) remove_files();
    free_record_buffers();
    if (file_array) {
        for (size_t i = 0; i < file_array_size; i++) {
            file_entry *e = &file_array[i];
            free(e->value);
            free(e->file_name);
            line_release(&e->pending);
            if (e->fd >= 0) close(e->fd);
        }
        free(file_array);
        file_array = NULL;
        file_array_size = 0;
        file_array_capacity = 0;
        current_entry = no_entry;
    }
    index_release(&value_index);
    index_release(&identity_index);
}
