// run_as UID GID UMASK PROGRAM [ARGS]...: runs PROGRAM as that user and group (no supplementary
// groups) with that umask (octal). Started by root, so that the tests can see what rowsplit does
// for a user who lacks root's rights: a read-only file, a folder it may not write, another user's
// file in a shared folder. Any user may run a program as itself, with a umask of its choice.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 5) {
        fputs("usage: run_as UID GID UMASK PROGRAM [ARGS]...\n", stderr);
        return 126;
    }
    const uid_t uid = static_cast<uid_t>(strtoul(argv[1], nullptr, 10));
    const gid_t gid = static_cast<gid_t>(strtoul(argv[2], nullptr, 10));
    umask(static_cast<mode_t>(strtoul(argv[3], nullptr, 8)));
    // A user who is already the one asked for keeps what it has (and may not drop groups).
    const bool same = getuid() == uid && geteuid() == uid && getgid() == gid && getegid() == gid;
    if (!same && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
        perror("run_as");
        return 126;
    }
    execv(argv[4], argv + 4);
    perror("run_as: exec");
    return 127;
}
