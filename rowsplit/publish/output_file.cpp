/*
 * Wraps the system calls made on one output file, each name taken relative to an open folder
 * descriptor, and hands failures back as errno values, except in start_writeback, which drops
 * them. A temporary file goes from exclusive creation through writes, perhaps a close and a
 * reopen, to sync, close and rename. The device and inode that create_temp_file reports tie later
 * calls to that file: reopen_output and remove_if_same compare them and answer ESTALE on a
 * mismatch. No state is kept here, so the caller holds descriptors and identities.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int create_temp_file(int folder, const char *name, int *fd, struct stat *st) {
    int f =
        openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (f < 0) return errno;
    // Without its device and inode the new file could not be recognised later, so it is removed at
    // once and *fd stays unset.
    if (fstat(f, st) != 0) {
        int e = errno;
        close(f);
        unlinkat(folder, name, 0);
        return e;
    }
    *fd = f;
    return 0;
}

int open_direct_output(int folder, const char *name, int *fd) {
    int f = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return errno;
    struct stat st;
    if (fstat(f, &st) != 0 || S_ISREG(st.st_mode)) {
        close(f);
        return EEXIST;
    }
    *fd = f;
    return 0;
}

int reopen_output(int folder, const char *name, bool temporary, dev_t device, ino_t inode,
                  int *fd) {
    // O_APPEND puts new bytes after those already written; without it the new descriptor would
    // start at offset 0 and overwrite them.
    int f = openat(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return errno;
    struct stat st;
    if (temporary && (fstat(f, &st) != 0 || st.st_dev != device || st.st_ino != inode)) {
        close(f);
        return ESTALE;
    }
    *fd = f;
    return 0;
}

int write_bytes(int fd, const char *bytes, size_t n, size_t *written) {
    size_t done = 0;
    int e = 0;
    while (done < n) {
        ssize_t put = write(fd, bytes + done, n - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else {
            // A write that returns 0 sets no errno, so EIO ends the loop instead of letting it
            // spin.
            e = put < 0 ? errno : EIO;
            break;
        }
    }
    *written = done;
    return e;
}

int close_output(int fd) {
    // After EINTR the descriptor is gone all the same on Linux; retrying could close another.
    if (close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

void start_writeback(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int sync_file(int fd) {
    for (;;) {
        if (fdatasync(fd) == 0 || errno == EINVAL) return 0;
        // A signal may interrupt the wait on some file systems; the run decides on a stop
        // elsewhere, and the bytes must be made durable all the same.
        if (errno != EINTR) return errno;
    }
}

int keep_target(int folder, const char *name, const char *kept) {
    return linkat(folder, name, folder, kept, 0) == 0 ? 0 : errno;
}

int rename_in(int folder, const char *from, const char *to) {
    return renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

int remove_if_same(int folder, const char *name, dev_t device, ino_t inode) {
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (st.st_dev != device || st.st_ino != inode) return ESTALE;
    return unlinkat(folder, name, 0) == 0 ? 0 : errno;
}
