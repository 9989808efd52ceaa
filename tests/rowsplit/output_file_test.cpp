// One output file's descriptor, in-process: the modes of temporary files, what a replacement
// takes over from the old file, what may be opened directly or again, and what is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>

#include <cerrno>
#include <csignal>
#include <string>

#include "cli.h"
#include "interrupt.h"
#include "publish/file_attributes.h"
#include "publish/output_file.h"
#include "temp_dir.h"

namespace {

// A folder's descriptor, closed at the end of the scope.
struct Folder {
    explicit Folder(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~Folder() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// A temporary file made under `mask`; -1 when it could not be made.
int temp_under_umask(int folder, const char *name, mode_t mask, struct stat *st) {
    const mode_t old_umask = umask(mask);
    int fd = -1;
    int e = create_temp_file(folder, name, &fd, st);
    umask(old_umask);
    return e == 0 ? fd : -1;
}

TEST(OutputFile, TemporaryFilesHaveTheCreationModeAndAreExclusive) {
    const struct { mode_t umask, mode; } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto &c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        TempDir dir;
        Folder folder(dir.path());
        struct stat st;
        int fd = temp_under_umask(folder.fd, ".t.rowsplit-x", c.umask, &st);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        close(fd);
        // Exclusive: a second creation under the same name fails, whatever is there.
        EXPECT_EQ(create_temp_file(folder.fd, ".t.rowsplit-x", &fd, &st), EEXIST);
    }
}

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access: the owner rw, one more
// user (`user`) rw, the group r, the mask rw, others nothing.
std::string access_acl(uid_t user) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 6, user}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
    std::string acl(4, '\0');
    acl[0] = 2;  // the format's version, little-endian
    for (const Entry &e : entries) acl.append(reinterpret_cast<const char *>(&e), sizeof e);
    return acl;
}

std::string attribute(int fd, const char *name) {
    char value[256];
    ssize_t n = fgetxattr(fd, name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// The replacement gets the old file's mode exactly (not the umask's), its owner and group where
// the process may set them, and its extended attributes, an ACL among them.
TEST(OutputFile, AReplacementGetsWhatTheUserSetOnTheOldFile) {
    const struct {
        mode_t umask, old_mode;
        uid_t owner;
        bool acl;
    } cases[] = {
        // The case that needs root comes last, so that a skip skips only it.
        {022, 0664, 0, false}, {022, 0755, 0, false},     {022, 0640, 0, true},
        {002, 0600, 0, false}, {077, 0664, 65534, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", mode " + std::to_string(c.old_mode));
        TempDir dir;
        Folder folder(dir.path());
        dir.write("old", "old\n");
        int from = open(dir.file("old").c_str(), O_RDONLY);
        ASSERT_GE(from, 0);
        if (c.owner != 0 && (geteuid() != 0 || fchown(from, c.owner, c.owner) != 0)) {
            close(from);
            GTEST_SKIP() << "giving a file to another user needs root";
        }
        if (fsetxattr(from, "user.note", "kept", 4, 0) != 0 && errno == ENOTSUP) {
            close(from);
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        }
        const std::string acl = access_acl(65534);
        if (c.acl) {
            ASSERT_EQ(fsetxattr(from, "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        }
        ASSERT_EQ(fchmod(from, c.old_mode), 0);
        struct stat old_st;
        ASSERT_EQ(fstat(from, &old_st), 0);

        struct stat st;
        int to = temp_under_umask(folder.fd, ".old.rowsplit-x", c.umask, &st);
        ASSERT_GE(to, 0);
        EXPECT_EQ(copy_file_attributes(from, &old_st, to), 0);
        struct stat new_st;
        ASSERT_EQ(fstat(to, &new_st), 0);
        EXPECT_EQ(new_st.st_mode & 07777, old_st.st_mode & 07777);
        EXPECT_EQ(new_st.st_uid, old_st.st_uid);
        EXPECT_EQ(new_st.st_gid, old_st.st_gid);
        EXPECT_EQ(attribute(to, "user.note"), "kept");
        // The mode set after it narrowed the ACL's mask: the copy is of what the old file holds.
        const std::string old_acl = attribute(from, "system.posix_acl_access");
        EXPECT_EQ(old_acl != "(none)", c.acl);
        EXPECT_EQ(attribute(to, "system.posix_acl_access"), old_acl);
        close(from);
        close(to);
    }
}

TEST(OutputFile, OpensAndRemovesOnlyWhatItShould) {
    TempDir dir;
    Folder folder(dir.path());
    const std::string fifo = dir.file("f");
    const char *temp = ".a.rowsplit-x";
    int fd = -1;
    struct stat st;
    ASSERT_EQ(create_temp_file(folder.fd, temp, &fd, &st), 0);
    size_t written = 0;
    ASSERT_EQ(write_bytes(fd, "ab", 2, &written), 0);
    EXPECT_EQ(written, 2u);
    ASSERT_EQ(close_output(fd), 0);

    // Reopened for appending only while it is the same file.
    ASSERT_EQ(reopen_output(folder.fd, temp, true, st.st_dev, st.st_ino, &fd), 0);
    ASSERT_EQ(write_bytes(fd, "c", 1, &written), 0);
    close(fd);
    EXPECT_EQ(dir.read(temp), "abc");
    EXPECT_EQ(reopen_output(folder.fd, temp, true, st.st_dev, st.st_ino + 1, &fd), ESTALE);

    // Written directly: a FIFO or a device, never a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_direct_output(folder.fd, "f", &fd), 0);
    close(fd);
    close(reader);
    dir.write("plain", "kept\n");
    EXPECT_EQ(open_direct_output(folder.fd, "plain", &fd), EEXIST);

    // A second name keeps the old file; removed only while the name still holds the run's file.
    ASSERT_EQ(keep_target(folder.fd, "plain", ".plain.old"), 0);
    EXPECT_EQ(remove_if_same(folder.fd, "plain", st.st_dev, st.st_ino), ESTALE);
    EXPECT_EQ(dir.read("plain"), "kept\n");
    ASSERT_EQ(rename_in(folder.fd, temp, "plain"), 0);
    EXPECT_EQ(dir.read("plain"), "abc");
    EXPECT_EQ(dir.read(".plain.old"), "kept\n");
    EXPECT_EQ(remove_if_same(folder.fd, "plain", st.st_dev, st.st_ino), 0);
    EXPECT_NE(access(dir.file("plain").c_str(), F_OK), 0);
}

// Each stop signal is noted, asks the feeding loop to stop, and at the end kills the process by
// itself. Run in a child of the test (a death test).
[[noreturn]] void catch_and_die(int sig) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    install_stop_handlers();
    raise(sig);
    if (!stop_requested() || !feed_stop_requested) _exit(3);
    die_by_stop_signal();
}

class StopHandler : public ::testing::TestWithParam<int> {};

TEST_P(StopHandler, NotesTheSignalAndDiesByIt) {
    EXPECT_EXIT(catch_and_die(GetParam()), ::testing::KilledBySignal(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Interrupt, StopHandler,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU));

[[noreturn]] void write_to_a_closed_pipe() {
    ignore_broken_pipes();
    int fds[2];
    if (pipe(fds) != 0) _exit(4);
    close(fds[0]);
    size_t written = 0;
    _exit(write_bytes(fds[1], "x", 1, &written) == EPIPE ? 0 : 5);
}

TEST(Interrupt, BrokenPipesBecomeWriteFailures) {
    EXPECT_EXIT(write_to_a_closed_pipe(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
