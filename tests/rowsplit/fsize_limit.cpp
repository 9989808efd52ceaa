// fsize_limit [--default-sigxfsz] BYTES PROGRAM [ARGS]...: runs PROGRAM with RLIMIT_FSIZE set to
// BYTES. By default SIGXFSZ is ignored first (an ignored signal stays ignored across exec), so a
// write past the limit fails with EFBIG and the program has to notice it by itself. With
// --default-sigxfsz the signal keeps its default action, which kills the process unless the
// program itself ignores it: that is how a user's `ulimit -f` meets the program.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    int first = 1;
    bool default_sigxfsz = argc > 1 && strcmp(argv[1], "--default-sigxfsz") == 0;
    if (default_sigxfsz) first++;
    if (argc < first + 2) {
        fputs("usage: fsize_limit [--default-sigxfsz] BYTES PROGRAM [ARGS]...\n", stderr);
        return 126;
    }
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(strtoull(argv[first], nullptr, 10));
    if (signal(SIGXFSZ, default_sigxfsz ? SIG_DFL : SIG_IGN) == SIG_ERR ||
        setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        perror("fsize_limit");
        return 126;
    }
    execv(argv[first + 1], argv + first + 1);
    perror("fsize_limit: exec");
    return 127;
}
