/*
 * Keeps a growing array of open folder descriptors, matched by device and inode rather than by
 * path. find_folder adds entries and hands out indexes, which stay valid when realloc moves the
 * array, while pointers into it do not. lock_folders marks the entries it has locked, and
 * sync_folders skips those whose received flag is still false, as find_folder leaves it.
 * close_folders leaves an empty table that can be filled again.
 */
#include "output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool before(const output_folder *a, const output_folder *b) {
    return a->device != b->device ? a->device < b->device : a->inode < b->inode;
}

}  // namespace

int find_folder(folder_table *t, const char *path, size_t path_length, const struct stat *expected,
                size_t *index) {
    for (size_t i = 0; i < t->size; i++) {
        if (t->folders[i].device == expected->st_dev && t->folders[i].inode == expected->st_ino) {
            *index = i;
            return 0;
        }
    }
    if (t->size == t->capacity) {
        // Capacity goes 4, 8, 16; when realloc fails, the old array and its open descriptors stay
        // in the table.
        size_t grown = t->capacity ? t->capacity * 2 : 4;
        void *moved = realloc(t->folders, grown * sizeof(output_folder));
        if (moved == nullptr) return ENOMEM;
        t->folders = static_cast<output_folder *>(moved);
        t->capacity = grown;
    }
    // The 2 extra bytes leave room for "." and its terminator when the path is empty.
    char *copy = static_cast<char *>(malloc(path_length + 2));
    if (copy == nullptr) return ENOMEM;
    if (path_length == 0) {
        copy[0] = '.';
        copy[1] = '\0';
    } else {
        memcpy(copy, path, path_length);
        copy[path_length] = '\0';
    }
    int fd = open(copy, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    int e = fd < 0 ? errno : 0;
    free(copy);
    if (e != 0) return e;
    struct stat st;
    // The path may lead elsewhere by now, so the identity is read from the descriptor itself, not
    // from the path again.
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)
        e = ESTALE;
    if (e != 0) {
        close(fd);
        return e;
    }
    t->folders[t->size] = output_folder{fd, st.st_dev, st.st_ino, false, false};
    *index = t->size++;
    return 0;
}

int lock_folders(folder_table *t, bool (*stop)(void), size_t *failed) {
    // Each pass locks the smallest folder not yet locked: (1, 9), (1, 4), (2, 1) as device and
    // inode are taken as (1, 4), (1, 9), (2, 1). After a failure the locks already taken stay held
    // until close_folders.
    for (;;) {
        output_folder *next = nullptr;
        for (size_t i = 0; i < t->size; i++) {
            output_folder *f = &t->folders[i];
            if (!f->locked && (next == nullptr || before(f, next))) next = f;
        }
        if (next == nullptr) return 0;
        if (flock(next->fd, LOCK_EX) == 0) {
            next->locked = true;
            continue;
        }
        const int e = errno;
        if (e == EINTR && (stop == nullptr || !stop())) continue;
        *failed = static_cast<size_t>(next - t->folders);
        return e;
    }
}

int sync_folders(const folder_table *t, size_t *failed) {
    for (size_t i = 0; i < t->size; i++) {
        // A folder's fsync is what makes the renames in it survive a power cut; a file system
        // that cannot sync a folder (EINVAL) has nothing more to make durable.
        if (t->folders[i].received && fsync(t->folders[i].fd) != 0 && errno != EINVAL) {
            *failed = i;
            return errno;
        }
    }
    return 0;
}

void close_folders(folder_table *t) {
    for (size_t i = 0; i < t->size; i++) close(t->folders[i].fd);
    free(t->folders);
    *t = folder_table{};
}
