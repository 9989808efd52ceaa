#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int create_temp_file(const char *path, const struct stat *replaced, int *fd, struct stat *st) {
    int f = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (f < 0) return errno;
    int e = fstat(f, st) == 0 ? 0 : errno;
    if (e == 0 && replaced != nullptr) {
        // Never wider than the file it replaces: a file a user kept private stays private.
        const mode_t narrowed = st->st_mode & replaced->st_mode & 0777;
        if (narrowed != (st->st_mode & 07777)) {
            if (fchmod(f, narrowed) == 0)
                st->st_mode = (st->st_mode & ~static_cast<mode_t>(07777)) | narrowed;
            else
                e = errno;
        }
    }
    if (e != 0) {
        close(f);
        unlink(path);
        return e;
    }
    *fd = f;
    return 0;
}

int open_direct_output(const char *path, int *fd) {
    int f = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return errno;
    struct stat st;
    if (fstat(f, &st) != 0 || S_ISREG(st.st_mode)) {
        close(f);
        return EEXIST;
    }
    *fd = f;
    return 0;
}

int reopen_output(const char *path, bool temporary, dev_t device, ino_t inode, int *fd) {
    int f = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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
    if (fdatasync(fd) == 0 || errno == EINVAL) return 0;
    return errno;
}

int sync_file_system(const char *path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    int e = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    return e;
}

int publish_temp_file(const char *temp, const char *target) {
    return rename(temp, target) == 0 ? 0 : errno;
}

void remove_temp_file(const char *path, dev_t device, ino_t inode) {
    struct stat st;
    if (lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode) unlink(path);
}
