#include "file_creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_identity.h"
#include "output_file.h"
#include "output_name.h"
#include "output_target.h"

namespace {

// How many other names a temporary file may try when its name is taken by a file not of this run.
const unsigned max_variants = 100;

split_status open_failure(int error) { return split_fail(SPLIT_OPEN_FAILED, error); }

char *join_path(const char *folder, size_t folder_length, const char *name) {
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
    char *upper = join_path(path, strlen(path), "");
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
        char *path = name ? join_path(target->path, target->base_offset, name) : nullptr;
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
            char *folder = join_path(target->path, target->base_offset, ".");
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
        file_entry{file_name, nullptr, nullptr, -1, 0, 0, 0, line_buffer{nullptr, 0, 0}, 0};
    return split_ok();
}

}  // namespace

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
    if (target.exists && (target.folder_st.st_mode & S_ISVTX)) {
        s = open_with_budget(t, [&] { return read_sticky_settings(&t->rules); });
        if (s.code != SPLIT_OK) return s;
    }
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
