// One output file's descriptor, in-process: the modes of temporary files, what may be opened
// directly or again, and what is removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "cli.h"
#include "interrupt.h"
#include "publish/output_file.h"
#include "temp_dir.h"

namespace {

TEST(OutputFile, TemporaryFilesAreNeverWiderThanWhatTheyReplace) {
    struct Case {
        mode_t umask, replaced;  // replaced 0: a new file
        mode_t mode;
    };
    const Case cases[] = {
        {022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, {022, 0600, 0600},
        {077, 0666, 0600}, {000, 04755, 0644}, {022, 0444, 0444},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", replaced " +
                     std::to_string(c.replaced));
        TempDir dir;
        const std::string path = dir.file(".t.rowsplit-x");
        struct stat replaced = {};
        replaced.st_mode = S_IFREG | c.replaced;
        const mode_t old_umask = umask(c.umask);
        int fd = -1;
        struct stat st;
        int e = create_temp_file(path.c_str(), c.replaced ? &replaced : nullptr, &fd, &st);
        umask(old_umask);
        ASSERT_EQ(e, 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        struct stat on_disk;
        ASSERT_EQ(fstat(fd, &on_disk), 0);
        EXPECT_EQ(on_disk.st_mode & 07777, c.mode);
        close(fd);
        // Exclusive: a second creation under the same name fails, whatever is there.
        EXPECT_EQ(create_temp_file(path.c_str(), nullptr, &fd, &st), EEXIST);
    }
}

TEST(OutputFile, OpensAndRemovesOnlyWhatItShould) {
    TempDir dir;
    const std::string temp = dir.file(".a.rowsplit-x"), fifo = dir.file("f"),
                      plain = dir.file("plain");
    int fd = -1;
    struct stat st;
    ASSERT_EQ(create_temp_file(temp.c_str(), nullptr, &fd, &st), 0);
    size_t written = 0;
    ASSERT_EQ(write_bytes(fd, "ab", 2, &written), 0);
    EXPECT_EQ(written, 2u);
    ASSERT_EQ(close_output(fd), 0);

    // Reopened for appending only while it is the same file.
    ASSERT_EQ(reopen_output(temp.c_str(), true, st.st_dev, st.st_ino, &fd), 0);
    ASSERT_EQ(write_bytes(fd, "c", 1, &written), 0);
    close(fd);
    EXPECT_EQ(dir.read(".a.rowsplit-x"), "abc");
    EXPECT_EQ(reopen_output(temp.c_str(), true, st.st_dev, st.st_ino + 1, &fd), ESTALE);

    // Written directly: a FIFO or a device, never a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_direct_output(fifo.c_str(), &fd), 0);
    close(fd);
    close(reader);
    dir.write("plain", "kept\n");
    EXPECT_EQ(open_direct_output(plain.c_str(), &fd), EEXIST);

    // Removed only while the name still holds the run's file.
    remove_temp_file(plain.c_str(), st.st_dev, st.st_ino);
    EXPECT_EQ(dir.read("plain"), "kept\n");
    ASSERT_EQ(publish_temp_file(temp.c_str(), dir.file("a").c_str()), 0);
    EXPECT_EQ(dir.read("a"), "abc");
    remove_temp_file(dir.file("a").c_str(), st.st_dev, st.st_ino);
    EXPECT_NE(access(dir.file("a").c_str(), F_OK), 0);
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
