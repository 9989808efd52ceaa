/* An LD_PRELOAD shim: the Nth call of fstat in the process (N from BRINDLE_FAIL_FSTAT) fails with
 * EIO; every other call is the C library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

static int calls;

static int this_call_fails(void) {
    const char *n = getenv("BRINDLE_FAIL_FSTAT");
    return n != NULL && __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED) == atoi(n);
}

int fstat(int fd, struct stat *st) {
    static int (*real)(int, struct stat *);
    if (real == NULL) real = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
    if (this_call_fails()) {
        errno = EIO;
        return -1;
    }
    return real(fd, st);
}

int fstat64(int fd, struct stat64 *st) {
    static int (*real)(int, struct stat64 *);
    if (real == NULL) real = (int (*)(int, struct stat64 *))dlsym(RTLD_NEXT, "fstat64");
    if (this_call_fails()) {
        errno = EIO;
        return -1;
    }
    return real(fd, st);
}
