// fsize_limit BYTES PROGRAM [ARGS]...: runs PROGRAM with RLIMIT_FSIZE set to BYTES. SIGXFSZ is
// ignored first (an ignored signal stays ignored across exec), so a write past the limit fails
// with EFBIG and the program has to notice it by itself.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: fsize_limit BYTES PROGRAM [ARGS]...\n", stderr);
        return 126;
    }
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(strtoull(argv[1], nullptr, 10));
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        perror("fsize_limit");
        return 126;
    }
    execv(argv[2], argv + 2);
    perror("fsize_limit: exec");
    return 127;
}
