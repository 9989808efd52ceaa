#include "file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Errors that mean "not permitted here" rather than "failed".
bool not_permitted(int e) { return e == EPERM || e == EACCES || e == ENOTSUP; }

// The names of a file's extended attributes, NUL-separated, in a malloc'd block (*n bytes);
// null with *n 0 where the file has none or its file system keeps none.
int list_attributes(int fd, char **names, size_t *n) {
    *names = nullptr;
    *n = 0;
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? 0 : errno;
        if (size == 0) return 0;
        char *block = static_cast<char *>(malloc(static_cast<size_t>(size)));
        if (block == nullptr) return ENOMEM;
        ssize_t got = flistxattr(fd, block, static_cast<size_t>(size));
        if (got >= 0) {
            *names = block;
            *n = static_cast<size_t>(got);
            return 0;
        }
        free(block);
        if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
    }
}

bool listed(const char *names, size_t n, const char *name) {
    for (size_t at = 0; at < n; at += strlen(names + at) + 1)
        if (strcmp(names + at, name) == 0) return true;
    return false;
}

int copy_one(int from, int to, const char *name) {
    for (;;) {
        ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) return errno == ENODATA ? 0 : errno;  // gone meanwhile
        void *value = malloc(size > 0 ? static_cast<size_t>(size) : 1);
        if (value == nullptr) return ENOMEM;
        ssize_t got = fgetxattr(from, name, value, static_cast<size_t>(size));
        int e = got < 0 ? errno : 0;
        if (e == 0 && fsetxattr(to, name, value, static_cast<size_t>(got), 0) != 0) e = errno;
        free(value);
        if (e != ERANGE) return not_permitted(e) ? 0 : e;
    }
}

// The old file's attributes onto the new one, and the new one's own (such as an ACL inherited
// from the folder's default ACL) taken off where the old file had none of that name.
int copy_attributes(int from, int to) {
    char *old_names = nullptr, *new_names = nullptr;
    size_t old_n = 0, new_n = 0;
    int e = list_attributes(from, &old_names, &old_n);
    if (e == 0) e = list_attributes(to, &new_names, &new_n);
    for (size_t at = 0; e == 0 && at < new_n; at += strlen(new_names + at) + 1) {
        const char *name = new_names + at;
        if (!listed(old_names, old_n, name) && fremovexattr(to, name) != 0 && errno != ENODATA &&
            !not_permitted(errno))
            e = errno;
    }
    for (size_t at = 0; e == 0 && at < old_n; at += strlen(old_names + at) + 1)
        e = copy_one(from, to, old_names + at);
    free(old_names);
    free(new_names);
    return e;
}

}  // namespace

int copy_file_attributes(int from, const struct stat *from_st, int to) {
    struct stat st;
    if (fstat(to, &st) != 0) return errno;
    if (st.st_uid != from_st->st_uid || st.st_gid != from_st->st_gid) {
        if (fchown(to, from_st->st_uid, from_st->st_gid) != 0) {
            if (!not_permitted(errno)) return errno;
            // Not root: the group may still be one the user belongs to.
            if (fchown(to, static_cast<uid_t>(-1), from_st->st_gid) != 0 && !not_permitted(errno))
                return errno;
        }
        if (fstat(to, &st) != 0) return errno;
    }
    if (from >= 0) {
        int e = copy_attributes(from, to);
        if (e != 0) return e;
    }
    mode_t mode = from_st->st_mode & 07777;
    if (st.st_uid != from_st->st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (st.st_gid != from_st->st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    return fchmod(to, mode) == 0 ? 0 : errno;
}
