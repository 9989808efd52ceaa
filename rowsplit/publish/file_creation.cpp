#include "file_creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "file_attributes.h"
#include "file_identity.h"
#include "output_file.h"
#include "output_folder.h"
#include "output_name.h"
#include "output_target.h"

namespace {

// How many other names a temporary file may try when its name is taken by a file not of this run.
const unsigned max_variants = 100;

split_status open_failure(int error) { return split_fail(SPLIT_OPEN_FAILED, error); }

// Whether the folder of an entry's temporary file takes names without regard to ASCII case: its
// name with the word "rowsplit" in capitals leads to the same file.
bool folder_folds_case(const file_table *t, const file_entry *e) {
    const size_t word = temp_name_word(e->temp_name);
    if (word == 0) return false;
    const size_t n = strlen(e->temp_name);
    char *upper = static_cast<char *>(malloc(n + 1));
    if (upper == nullptr) return false;
    memcpy(upper, e->temp_name, n + 1);
    for (size_t i = word; i < word + 8 && upper[i]; i++)
        upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    struct stat st;
    const bool same = fstatat(folder_fd(t, e), upper, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_dev == e->device && st.st_ino == e->inode;
    free(upper);
    return same;
}

// Carries what the user set on the file a temporary file replaces over to it (file_attributes.h).
// The old file is read through a descriptor of its own, checked to be the file the name resolved
// to; one the user may not read still gives its owner and mode.
split_status copy_from_replaced(file_table *t, int folder, const output_target *target, int to) {
    // In a shared sticky folder, a file of neither the user nor the folder's owner may have been
    // planted by anyone: its owner and mode are not taken over, which would hand them the data.
    // The replacement is the user's, with no more permissions than the old file had.
    const struct stat *old = &target->st;
    const struct stat *folder_st = &target->folder_st;
    if ((folder_st->st_mode & S_ISVTX) && (folder_st->st_mode & S_IWOTH) &&
        old->st_uid != t->rules.user && old->st_uid != folder_st->st_uid) {
        struct stat st;
        if (fstat(to, &st) != 0 || fchmod(to, st.st_mode & old->st_mode & 0777) != 0)
            return open_failure(errno);
        return split_ok();
    }
    int from = -1;
    split_status s = open_with_budget(t, [&] {
        from = openat(folder, target->path + target->base_offset,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        return from >= 0 || errno == EACCES ? 0 : errno;
    });
    if (s.code != SPLIT_OK) return s;
    struct stat st;
    int e = from >= 0 && fstat(from, &st) != 0 ? errno : 0;
    if (e == 0 && from >= 0 && (st.st_dev != target->st.st_dev || st.st_ino != target->st.st_ino))
        e = ESTALE;
    if (e == 0) e = copy_file_attributes(from, &target->st, to);
    if (from >= 0) close(from);
    if (e == ENOMEM) return split_fail(SPLIT_NO_MEMORY);
    return e == 0 ? split_ok() : open_failure(e);
}

split_status two_values(const file_table *t, size_t entry, size_t other) {
    return split_fail(SPLIT_TWO_VALUES, 0, t->file_array[entry].file_name,
                      t->file_array[other].file_name);
}

// Creates the temporary file of a new entry in its target's folder. Its name is taken when a
// temporary file of another entry has it (rule 2 of the file table: the two targets are one
// file) or, rarely, when something else stands there, which a variant of the name steps around.
split_status create_temp(file_table *t, size_t entry, const output_target *target) {
    const char *base = target->path + target->base_offset;
    const int folder = folder_fd(t, &t->file_array[entry]);
    size_t name_max = t->name_max;
    bool measured = false;
    for (unsigned variant = 0; variant < max_variants;) {
        bool shortened = false;
        char *name = make_temp_name(base, t->token, variant, name_max, &shortened);
        if (name == nullptr) return split_fail(SPLIT_NO_MEMORY);
        int fd = -1;
        struct stat st;
        split_status s =
            open_with_budget(t, [&] { return create_temp_file(folder, name, &fd, &st); });
        file_entry *e = &t->file_array[entry];
        if (s.code == SPLIT_OK) {
            e->temp_name = name;
            e->fd = fd;
            e->device = st.st_dev;
            e->inode = st.st_ino;
            if (!add_identity(&t->identities, st.st_dev, st.st_ino, entry))
                return split_fail(SPLIT_NO_MEMORY);
            return target->exists ? copy_from_replaced(t, folder, target, fd) : split_ok();
        }
        if (s.code != SPLIT_OPEN_FAILED) {
            free(name);
            return s;
        }
        if (s.error == EEXIST) {
            struct stat there;
            size_t other = fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0
                               ? find_identity(&t->identities, there.st_dev, there.st_ino)
                               : no_entry;
            free(name);
            if (other != no_entry) {
                // A shortened name may be shared by two last steps that differ in case after the
                // part kept, and on a file system that tells case apart they are two files.
                const file_entry *o = &t->file_array[other];
                if (!shortened || strcmp(o->target, target->path) == 0 || folder_folds_case(t, o))
                    return two_values(t, entry, other);
            }
            variant++;
            continue;
        }
        free(name);
        if (s.error == ENAMETOOLONG && !measured) {
            // The folder's own limit, which may be below the usual one.
            measured = true;
            long limit = fpathconf(folder, _PC_NAME_MAX);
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
    t->file_array[*entry] = file_entry{
        file_name, nullptr, 0, 0, nullptr, nullptr, -1, 0, 0, 0, line_buffer{nullptr, 0, 0},
        0,         false};
    return split_ok();
}

// Everything create_file does between adding the entry and selecting it.
split_status make_entry_file(file_table *t, size_t entry, const char *value, size_t value_length) {
    if (value_is_refused(value, value_length, t->filename_prefix, t->filename_suffix))
        return open_failure(EINVAL);
    split_status s = split_ok();
    const char *file_name = t->file_array[entry].file_name;
    output_target target;
    int e = resolve_output_target(file_name, t->rules.user, &target);
    if (e != 0) return e == ENOMEM ? split_fail(SPLIT_NO_MEMORY) : open_failure(e);
    file_entry *fresh = &t->file_array[entry];
    fresh->target = target.path;  // owned by the entry from here on
    fresh->target_base = target.base_offset;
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
    size_t folder = 0;
    s = open_with_budget(t, [&] {
        return find_folder(&t->folders, target.path, target.base_offset, &target.folder_st,
                           &folder);
    });
    if (s.code != SPLIT_OK) return s.error == ENOMEM ? split_fail(SPLIT_NO_MEMORY) : s;
    t->file_array[entry].folder = folder;

    if (target.exists && !S_ISREG(st->st_mode)) {
        int fd = -1;
        const int dir = t->folders.folders[folder].fd;
        const char *base = target.path + target.base_offset;
        s = open_with_budget(t, [&] { return open_direct_output(dir, base, &fd); });
        if (s.code != SPLIT_OK) return s;
        file_entry *d = &t->file_array[entry];
        d->fd = fd;
        d->device = st->st_dev;
        d->inode = st->st_ino;
    } else {
        size_t other =
            target.exists ? find_identity(&t->identities, st->st_dev, st->st_ino) : no_entry;
        if (other != no_entry) return two_values(t, entry, other);
        s = create_temp(t, entry, &target);
        if (s.code != SPLIT_OK) return s;
        if (target.exists && !add_identity(&t->identities, st->st_dev, st->st_ino, entry))
            return split_fail(SPLIT_NO_MEMORY);
    }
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

split_status create_file(file_table *t, const char *value, size_t value_length, const char *header,
                         size_t header_length) {
    char *file_name = make_file_name(t->filename_prefix, value, value_length, t->filename_suffix);
    if (file_name == nullptr) return split_fail(SPLIT_NO_MEMORY);
    size_t entry = 0;
    split_status s = append_entry(t, file_name, &entry);
    if (s.code != SPLIT_OK) return s;
    s = make_entry_file(t, entry, value, value_length);
    // The messages name the file the value would have had, whatever step refused it.
    if (s.code == SPLIT_OPEN_FAILED && s.name == nullptr) s.name = t->file_array[entry].file_name;
    if (s.code != SPLIT_OK) return s;
    note_open(t, entry);
    select_entry(t, entry);
    return header_length != 0 ? write_lines(t, entry, header, header_length) : split_ok();
}
