#include "file_table.h"

#include <fcntl.h>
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
FILE *cur_file = NULL;
const char *filename_prefix = "";
const char *filename_suffix = ".csv";
int call_remove_files = 1;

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

// Closes an entry's stream. stdio reports a failed write (a full disk, a file size limit) only
// through the stream's sticky error indicator and through fclose, which writes what is still
// buffered; either one means the file on disk is not what the run wrote, and the run must not end
// as a success.
static void close_entry(file_entry *e) {
    FILE *f = e->stream;
    e->stream = NULL;
    if (cur_file == f) cur_file = NULL;
    int had_error = ferror(f);
    errno = 0;
    int rc = fclose(f);
    if (rc != 0 || had_error) {
        // The errno of the write that failed earlier is long gone; fclose retrying the buffered
        // bytes normally fails the same way and tells why.
        int reason = (rc != 0 && errno != 0) ? errno : EIO;
        fprintf(stderr, "Failed to write file %s: %s\n", e->file_name, strerror(reason));
        exit(1);
    }
}

int close_one_file(void) {
    for (size_t i = 0; i < file_array_size; i++) {
        if (file_array[i].stream) {
            close_entry(&file_array[i]);
            return 0;
        }
    }
    return -1;
}

void close_all_files(void) {
    for (size_t i = 0; i < file_array_size; i++) {
        if (file_array[i].stream) close_entry(&file_array[i]);
    }
}

// When the platform refuses another stream, one is given back (that of the earliest-seen value
// still open) and the open is tried once more. Null when both attempts failed.
static FILE *reopen_output(const char *file_name) {
    FILE *f = fopen(file_name, "ab");
    if (f) return f;
    stop_if_requested();
    if (close_one_file() != 0) return NULL;
    return fopen(file_name, "ab");
}

// The same retry for a descriptor: open(2) without O_TRUNC, so that nothing is lost before the
// file has been told apart from those of the other values.
static int open_new_output_fd(const char *file_name) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    int fd = open(file_name, flags, 0666);
    if (fd >= 0) return fd;
    stop_if_requested();
    if (close_one_file() != 0) return -1;
    return open(file_name, flags, 0666);
}

static const file_entry *entry_with_identity(const struct stat *st) {
    for (size_t i = 0; i < file_array_size; i++) {
        const file_entry *e = &file_array[i];
        if (e->is_regular && e->device == st->st_dev && e->inode == st->st_ino) return e;
    }
    return NULL;
}

// Creates (or truncates) the file of a new value. On a case-insensitive file system, or through
// a link, the name may lead to a file that an earlier value of this run already writes to; "wb"
// would truncate that file under its open stream and mix two values in one file. So the file is
// opened without truncation, recognised by device and inode, and only then emptied. A file of
// another value ends the run; a refused or failed open returns null.
static FILE *create_output(const char *file_name, struct stat *st) {
    int fd = open_new_output_fd(file_name);
    if (fd < 0) return NULL;
    if (fstat(fd, st) != 0) {
        close(fd);
        return NULL;
    }
    const file_entry *other = S_ISREG(st->st_mode) ? entry_with_identity(st) : NULL;
    if (other) {
        close(fd);
        fprintf(stderr, "Refusing to write two values into one file: %s is %s\n", file_name,
                other->file_name);
        exit(1);
    }
    if (S_ISREG(st->st_mode) && st->st_size != 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return NULL;
    }
    FILE *f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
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

static file_entry *append_entry(char *value, char *file_name, FILE *stream) {
    file_array = static_cast<file_entry *>(
        xrealloc(file_array, (file_array_size + 1) * sizeof(file_entry)));
    file_entry *e = &file_array[file_array_size++];
    e->value = value;
    e->file_name = file_name;
    e->stream = stream;
    e->count = 1;
    e->is_regular = 0;
    e->device = 0;
    e->inode = 0;
    return e;
}

void select_file(const void *bytes, size_t length) {
    // The value is the field up to its first NUL byte, as a string. It is compared in place, so
    // a value already in the table costs no allocation.
    const char *b = static_cast<const char *>(bytes);
    const void *nul = length > 0 ? memchr(b, '\0', length) : NULL;
    size_t value_len = nul ? static_cast<size_t>(static_cast<const char *>(nul) - b) : length;

    for (size_t i = 0; i < file_array_size; i++) {
        file_entry *e = &file_array[i];
        if (strncmp(e->value, b, value_len) != 0 || e->value[value_len] != '\0') continue;
        e->count++;
        if (just_print_counts) return;
        if (!e->stream) {
            // Closed earlier to free a stream: append after what it holds, with no second
            // header.
            e->stream = reopen_output(e->file_name);
            if (!e->stream) err("Failed to open file");
        }
        cur_file = e->stream;
        return;
    }

    char *value = Strndup(b, value_len);
    if (just_print_counts) {
        append_entry(value, NULL, NULL);
        return;
    }
    if (strchr(value, '/') || strchr(value, '\\')) {
        free(value);
        err("Failed to open file");
    }
    char *file_name = make_file_name(value);
    refuse_input_file(file_name);
    // A stop that came while this piece of input was parsed ends the run before it creates
    // anything more.
    stop_if_requested();
    struct stat st;
    FILE *f = create_output(file_name, &st);
    if (!f) {
        free(file_name);
        free(value);
        stop_if_requested();
        err("Failed to open file");
    }
    file_entry *e = append_entry(value, file_name, f);
    e->is_regular = S_ISREG(st.st_mode);
    e->device = st.st_dev;
    e->inode = st.st_ino;
    cur_file = f;
    if (write_header) print_header();
}

void print_counts(void) {
    for (size_t i = file_array_size; i-- > 0;)
        printf("%s: %lu\n", file_array[i].value, file_array[i].count);
}

void remove_files(void) {
    if (just_print_counts) return;
    for (size_t i = file_array_size; i-- > 0;) {
        file_entry *e = &file_array[i];
        if (e->stream) {
            fclose(e->stream);
            e->stream = NULL;
        }
        // Only what is a regular file now is deleted: a prefix may point into a folder of device
        // nodes, and a value may name one, which the run opened but never created.
        struct stat st;
        if (lstat(e->file_name, &st) == 0 && S_ISREG(st.st_mode)) remove(e->file_name);
    }
    cur_file = NULL;
}

void cleanup(void) {
    if (call_remove_files) remove_files();
    free_record_buffers();
    if (file_array) {
        for (size_t i = 0; i < file_array_size; i++) {
            file_entry *e = &file_array[i];
            free(e->value);
            free(e->file_name);
            if (e->stream) fclose(e->stream);
        }
        free(file_array);
        file_array = NULL;
        file_array_size = 0;
        cur_file = NULL;
    }
}
