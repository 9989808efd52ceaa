/* A library to preload (LD_PRELOAD) into a program under test, which makes one chosen call of the
 * system fail, the way a full disk, a flaky device, a refused thread or exhausted memory would,
 * or makes every read and write return early or be interrupted.
 *
 * Environment:
 *   FAULT_KIND=K   the kind of call to fail (see kind_names): open (open, openat, fopen), write
 *                  (write, writev, pwrite), sync (fsync, fdatasync, syncfs, sync), writeback
 *                  (sync_file_range), rename (rename, renameat,
 *                  renameat2), link (link, linkat), close, unlink (unlink, unlinkat), thread
 *                  (pthread_create), malloc (malloc, calloc, realloc).
 *   FAULT_AT=N     fail the Nth call of that kind (counting from 1), and only that one.
 *   FAULT_ERRNO=E  the errno it fails with (a number); a default for each kind otherwise.
 *   FAULT_IO=eintr every other read, and every other write to a descriptor above 2, fails with
 *                  EINTR before doing anything; =short every read and write moves at most half
 *                  of what was asked (at least one byte).
 *   FAULT_COUNTS=P at exit, write "KIND COUNT" lines to P: how many calls of each kind were made.
 *
 * 1. Only calls made after the library's constructor are counted, so the counts of a clean run
 *    are those a run with a fault counts too, call for call, as long as the program does the same.
 * 2. A failed close still closes the descriptor, as Linux does; every other failed call does
 *    nothing but fail.
 * 3. Writes to standard output and error are never interrupted: stdio does not retry after
 *    EINTR, and these programs meet EINTR only from their own stop signals.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

enum kind {
    K_OPEN,
    K_WRITE,
    K_SYNC,
    K_WRITEBACK,
    K_RENAME,
    K_LINK,
    K_CLOSE,
    K_UNLINK,
    K_THREAD,
    K_MALLOC,
    K_KINDS
};
static const char *const kind_names[K_KINDS] = {"open", "write", "sync",   "writeback", "rename",
                                                "link", "close", "unlink", "thread",    "malloc"};
static const int default_errno[K_KINDS] = {EACCES, EIO, EIO,    EIO,    EACCES,
                                           EPERM,  EIO, EACCES, EAGAIN, ENOMEM};

static unsigned long counts[K_KINDS];
static int armed;
static int fail_kind = -1;
static unsigned long fail_at;
static int fail_errno;
static int io_eintr, io_short;
static char counts_path[4096];
static __thread unsigned long io_calls;

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

/* The functions wrapped, found once: looking one up while a fault is due could itself fail. */
enum real_fn {
    R_pthread_create,
    R_syncfs,
    R_sync,
    R_sync_file_range,
    R_close,
    R_fdatasync,
    R_fopen,
    R_fsync,
    R_link,
    R_linkat,
    R_open,
    R_openat,
    R_pread,
    R_pwrite,
    R_read,
    R_rename,
    R_renameat,
    R_renameat2,
    R_unlink,
    R_unlinkat,
    R_write,
    R_writev,
    REAL_FNS
};
static const char *const real_names[REAL_FNS] = {
    "pthread_create", "syncfs",   "sync",  "sync_file_range", "close",    "fdatasync",
    "fopen",          "fsync",    "link",  "linkat",          "open",     "openat",
    "pread",          "pwrite",   "read",  "rename",          "renameat", "renameat2",
    "unlink",         "unlinkat", "write", "writev"};
static void *reals[REAL_FNS];

static void *real_fn(enum real_fn f) {
    void *fn = __atomic_load_n(&reals[f], __ATOMIC_RELAXED);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, real_names[f]);
        __atomic_store_n(&reals[f], fn, __ATOMIC_RELAXED);
    }
    return fn;
}
#define next(name) real_fn(R_##name)

/* Whether this call of kind k is the one to fail; errno is set when it is. */
static int fails(enum kind k) {
    if (!armed) return 0;
    unsigned long n = __atomic_add_fetch(&counts[k], 1, __ATOMIC_RELAXED);
    if ((int)k != fail_kind || n != fail_at) return 0;
    errno = fail_errno;
    return 1;
}

/* Whether a read or write on fd is to be interrupted now (FAULT_IO=eintr). */
static int interrupted(int fd, int writing) {
    if (!armed || !io_eintr || (writing && fd <= 2)) return 0;
    if (io_calls++ % 2 != 0) return 0;
    errno = EINTR;
    return 1;
}

static size_t shortened(size_t n) { return armed && io_short && n > 1 ? n / 2 : n; }

__attribute__((constructor)) static void fault_init(void) {
    const char *kind = getenv("FAULT_KIND"), *at = getenv("FAULT_AT"), *e = getenv("FAULT_ERRNO");
    const char *io = getenv("FAULT_IO"), *path = getenv("FAULT_COUNTS");
    for (int k = 0; kind != NULL && k < K_KINDS; k++)
        if (strcmp(kind, kind_names[k]) == 0) fail_kind = k;
    if (fail_kind >= 0) {
        fail_at = at != NULL ? strtoul(at, NULL, 10) : 0;
        fail_errno = e != NULL ? atoi(e) : default_errno[fail_kind];
    }
    io_eintr = io != NULL && strcmp(io, "eintr") == 0;
    io_short = io != NULL && strcmp(io, "short") == 0;
    if (path != NULL) snprintf(counts_path, sizeof counts_path, "%s", path);
    for (int f = 0; f < REAL_FNS; f++) real_fn((enum real_fn)f);
    armed = 1;
}

__attribute__((destructor)) static void fault_fini(void) {
    armed = 0;
    if (counts_path[0] == '\0') return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, counts_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char line[64];
    for (int k = 0; k < K_KINDS; k++) {
        int n = snprintf(line, sizeof line, "%s %lu\n", kind_names[k], counts[k]);
        if (syscall(SYS_write, fd, line, (size_t)n) < 0) break;
    }
    syscall(SYS_close, fd);
}

/* ---- open ---- */

static mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    if (fails(K_OPEN)) return -1;
    return ((int (*)(const char *, int, ...))next(open))(path, flags, mode);
}
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    if (fails(K_OPEN)) return -1;
    return ((int (*)(int, const char *, int, ...))next(openat))(dir, path, flags, mode);
}
int openat64(int dir, const char *path, int flags, ...) __attribute__((alias("openat")));

FILE *fopen(const char *path, const char *how) {
    if (fails(K_OPEN)) return NULL;
    return ((FILE * (*)(const char *, const char *)) next(fopen))(path, how);
}
FILE *fopen64(const char *path, const char *how) __attribute__((alias("fopen")));

/* ---- reads and writes ---- */

ssize_t read(int fd, void *buf, size_t n) {
    if (interrupted(fd, 0)) return -1;
    return ((ssize_t(*)(int, void *, size_t))next(read))(fd, buf, shortened(n));
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    if (interrupted(fd, 0)) return -1;
    return ((ssize_t(*)(int, void *, size_t, off_t))next(pread))(fd, buf, shortened(n), at);
}
ssize_t pread64(int fd, void *buf, size_t n, off_t at) __attribute__((alias("pread")));

ssize_t write(int fd, const void *buf, size_t n) {
    if (fails(K_WRITE) || interrupted(fd, 1)) return -1;
    return ((ssize_t(*)(int, const void *, size_t))next(write))(fd, buf, shortened(n));
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    if (fails(K_WRITE) || interrupted(fd, 1)) return -1;
    return ((ssize_t(*)(int, const void *, size_t, off_t))next(pwrite))(fd, buf, shortened(n), at);
}
ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at) __attribute__((alias("pwrite")));

ssize_t writev(int fd, const struct iovec *iov, int count) {
    if (fails(K_WRITE) || interrupted(fd, 1)) return -1;
    ssize_t (*real)(int, const struct iovec *, int) =
        (ssize_t(*)(int, const struct iovec *, int))next(writev);
    if (!(armed && io_short) || count <= 0) return real(fd, iov, count);
    /* Short: no more than half of the first part. */
    struct iovec first = iov[0];
    first.iov_len = shortened(first.iov_len);
    return real(fd, &first, 1);
}

/* ---- syncs, renames, links, closes, removals ---- */

int fsync(int fd) { return fails(K_SYNC) ? -1 : ((int (*)(int))next(fsync))(fd); }
int fdatasync(int fd) { return fails(K_SYNC) ? -1 : ((int (*)(int))next(fdatasync))(fd); }
int syncfs(int fd) { return fails(K_SYNC) ? -1 : ((int (*)(int))next(syncfs))(fd); }
void sync(void) {
    if (!fails(K_SYNC)) ((void (*)(void))next(sync))();
}
int sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
    if (fails(K_WRITEBACK)) return -1;
    return ((int (*)(int, off_t, off_t, unsigned))next(sync_file_range))(fd, at, n, flags);
}

int rename(const char *from, const char *to) {
    if (fails(K_RENAME)) return -1;
    return ((int (*)(const char *, const char *))next(rename))(from, to);
}
int renameat(int fd1, const char *from, int fd2, const char *to) {
    if (fails(K_RENAME)) return -1;
    return ((int (*)(int, const char *, int, const char *))next(renameat))(fd1, from, fd2, to);
}
int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned flags) {
    if (fails(K_RENAME)) return -1;
    return ((int (*)(int, const char *, int, const char *, unsigned))next(renameat2))(
        fd1, from, fd2, to, flags);
}

int link(const char *from, const char *to) {
    if (fails(K_LINK)) return -1;
    return ((int (*)(const char *, const char *))next(link))(from, to);
}
int linkat(int fd1, const char *from, int fd2, const char *to, int flags) {
    if (fails(K_LINK)) return -1;
    return ((int (*)(int, const char *, int, const char *, int))next(linkat))(fd1, from, fd2, to,
                                                                              flags);
}

int close(int fd) {
    int failing = fails(K_CLOSE);
    int saved = errno;
    int r = ((int (*)(int))next(close))(fd);
    if (!failing) return r;
    errno = saved;
    return -1;
}

int unlink(const char *path) {
    return fails(K_UNLINK) ? -1 : ((int (*)(const char *))next(unlink))(path);
}
int unlinkat(int dir, const char *path, int flags) {
    if (fails(K_UNLINK)) return -1;
    return ((int (*)(int, const char *, int))next(unlinkat))(dir, path, flags);
}

/* ---- threads and memory ---- */

int pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    if (fails(K_THREAD)) return errno;
    return ((int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))next(
        pthread_create))(t, attr, start, arg);
}

void *malloc(size_t n) { return fails(K_MALLOC) ? NULL : __libc_malloc(n); }
void *calloc(size_t n, size_t size) { return fails(K_MALLOC) ? NULL : __libc_calloc(n, size); }
void *realloc(void *p, size_t n) { return fails(K_MALLOC) ? NULL : __libc_realloc(p, n); }
