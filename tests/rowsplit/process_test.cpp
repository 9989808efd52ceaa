// rowsplit as a process whose life the test controls from outside: stopped by a signal while it
// waits for more input, its folder changed under it while it runs, runs side by side, and
// started with no invocation name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "folder_snapshot.h"
#include "run_program.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

void pause_briefly() {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// Whether the run has made its temporary file for the output `name`: a name of the form
// ".NAME.rowsplit-TOKEN" in the folder. The output itself appears only when the run has ended well.
bool temp_exists(const TempDir &dir, const std::string &name) {
    const std::string start = "." + name + ".rowsplit-";
    DIR *d = opendir(dir.path().c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent *e = readdir(d))
        found = found || std::string(e->d_name).rfind(start, 0) == 0;
    closedir(d);
    return found;
}

void wait_for_temp(const TempDir &dir, const std::string &name) {
    for (int tick = 0; tick < 6000 && !temp_exists(dir, name); tick++) pause_briefly();
    ASSERT_TRUE(temp_exists(dir, name)) << name << " was never begun";
}

void write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += static_cast<size_t>(n);
    }
}

// Records of the values a and b, more than one block of the programs' reading loop (which waits
// for a full block or the end of the input before it parses), so that the program has routed them
// and created their files while the test still holds the pipe open.
const int kPairs = 40000;
std::string pairs_of_records() {
    std::string s = "key,n\n";
    for (int i = 0; i < kPairs; i++) s += "a,1\nb,2\n";
    return s;
}

// A running rowsplit that reads its standard input from a pipe the test holds open, so that once
// it has consumed what was written it waits in a read, in the middle of its run.
struct PipedSplit {
    pid_t pid = -1;
    int to_child = -1;
    std::string err_path;

    // ignore_hup: start it with SIGHUP ignored, as nohup does.
    PipedSplit(const TempDir &dir, std::vector<std::string> args, bool ignore_hup,
               const char *program = ROWSPLIT_PATH) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        err_path = dir.file("stderr.txt");
        std::vector<char *> argv;
        std::string name = "rowsplit";
        argv.push_back(name.data());
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            // The child starts with the dispositions a shell in a terminal gives a foreground
            // command, whatever the test runner left in place.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            signal(SIGXCPU, SIG_DFL);
            signal(SIGHUP, ignore_hup ? SIG_IGN : SIG_DFL);
            // SIGQUIT and SIGXCPU dump core by default; no core file may land among the outputs.
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (dup2(fds[0], 0) < 0 || err_fd < 0 || dup2(err_fd, 2) < 0) _exit(126);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execv(program, argv.data());
            _exit(127);
        }
        close(fds[0]);
        to_child = fds[1];
    }

    // Writes the bytes and returns once the program has read all of them (the pipe is empty), so
    // it is surely past its start and inside its reading loop.
    void feed(const std::string &bytes) {
        write_all(to_child, bytes);
        int queued = 1;
        for (int tick = 0; tick < 6000 && queued > 0; tick++) {
            if (ioctl(to_child, FIONREAD, &queued) != 0) queued = 0;
            if (queued > 0) pause_briefly();
        }
    }

    ~PipedSplit() {
        if (to_child >= 0) close(to_child);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Waits for the end of the process and returns its wait status. While it runs, `sig` (if not
    // 0) is sent again now and then: a signal that lands between the program's last look at its
    // stop flag and the read that then blocks is only seen at the next one. A program that is
    // not stopped by its signals never ends, and the test gives up after a minute.
    int wait_for_end(int sig) {
        for (int tick = 0; tick < 6000; tick++) {
            int wstatus = 0;
            pid_t done = waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) {
                pid = -1;
                return wstatus;
            }
            if (sig != 0 && tick % 50 == 0) kill(pid, sig);
            pause_briefly();
        }
        ADD_FAILURE() << "rowsplit did not end";
        return -1;
    }
};

struct StopCase {
    const char *name;
    int sig;
    std::vector<std::string> args;
    std::vector<std::string> files_before_signal;  // begun by the input written so far
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// Each stop signal ends the run by that same signal (so the shell reports it) and removes every
// temporary file made so far, as a failed run does; a file that was there before stays as it was.
TEST_P(StopSignal, EndsByTheSignalAndLeavesNoFiles) {
    const StopCase &c = GetParam();
    TempDir dir;
    dir.write("a.csv", "earlier run\n");
    PipedSplit split(dir, c.args, false);
    ASSERT_GT(split.pid, 0);
    split.feed(pairs_of_records());
    for (const auto &f : c.files_before_signal) ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, f));
    int wstatus = split.wait_for_end(c.sig);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), c.sig);
    EXPECT_EQ(dir.read("stderr.txt"), "");
    auto left = dir.files();
    left.erase("stderr.txt");
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"a.csv", "earlier run\n"}}));
}

const StopCase kStops[] = {
    {"Interrupt", SIGINT, {"-h", "-f", "1"}, {"a.csv", "b.csv"}},
    {"Terminate", SIGTERM, {"-f", "key", "-P", "out_"}, {"out_a.csv", "out_b.csv"}},
    {"HangUp", SIGHUP, {"-f", "2"}, {"n.csv", "1.csv", "2.csv"}},
    {"InterruptCounting", SIGINT, {"-c", "-f", "1"}, {}},
    {"Quit", SIGQUIT, {"-h", "-f", "1"}, {"a.csv", "b.csv"}},
    // What the kernel sends when the soft CPU-time limit is passed.
    {"CpuTimeLimit", SIGXCPU, {"-h", "-f", "1"}, {"a.csv", "b.csv"}},
};
INSTANTIATE_TEST_SUITE_P(Rowsplit, StopSignal, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

// A signal that was ignored when rowsplit started (nohup) stays ignored: the run goes on and,
// once its input ends, keeps its files.
TEST(RowsplitStop, IgnoredHangUpStaysIgnored) {
    TempDir dir;
    PipedSplit split(dir, {"-h", "-f", "1"}, true);
    ASSERT_GT(split.pid, 0);
    split.feed(pairs_of_records());
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "b.csv"));
    ASSERT_EQ(kill(split.pid, SIGHUP), 0);
    write_all(split.to_child, "c,3\n");
    close(split.to_child);
    split.to_child = -1;
    int wstatus = split.wait_for_end(0);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    std::string a = "\"key\",\"n\"\n", b = a;
    for (int i = 0; i < kPairs; i++) {
        a += "\"a\",\"1\"\n";
        b += "\"b\",\"2\"\n";
    }
    auto files = dir.files();
    files.erase("stderr.txt");
    EXPECT_EQ(dir.read("stderr.txt"), "");
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"a.csv", a}, {"b.csv", b}, {"c.csv", "\"key\",\"n\"\n\"c\",\"3\"\n"}}));
}

// After SIGKILL nothing can clean up: what is left are the run's temporary files, which their
// names tell apart, and the files that were there before, as they were.
TEST(RowsplitStop, KilledRunLeavesOnlyTemporaryFiles) {
    TempDir dir;
    dir.write("a.csv", "earlier run\n");
    const EntryState earlier = snapshot(dir.path())["a.csv"];
    PipedSplit split(dir, {"-h", "-f", "1"}, false);
    ASSERT_GT(split.pid, 0);
    split.feed(pairs_of_records());
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "a.csv"));
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "b.csv"));
    ASSERT_EQ(kill(split.pid, SIGKILL), 0);
    int wstatus = split.wait_for_end(0);
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    FolderSnapshot after = snapshot(dir.path());
    EXPECT_EQ(after["a.csv"], earlier);
    after.erase("a.csv");
    after.erase("stderr.txt");
    EXPECT_EQ(after.size(), 2u);
    for (const auto &e : after) EXPECT_TRUE(is_temporary_name(e.first)) << e.first;
}

// A stop while a large file is read in chunks on worker threads: the thread that creates the files
// sees it, the workers end, and the run ends by the signal with no file of its own left. The build
// that cuts files into chunks of a few bytes makes a run of a few MiB last long enough.
TEST(RowsplitStop, EndsARunInChunksByTheSignal) {
    TempDir dir;
    dir.write("a.csv", "earlier run\n");
    std::string input = "key,n\n";
    for (int i = 0; i < 10 * kPairs; i++) input += "a,1\nb,2\n";
    dir.write("in.csv", input);
    PipedSplit split(dir, {"-j", "4", "-h", "-f", "1", "in.csv"}, false,
                     ROWSPLIT_SMALL_CHUNKS_PATH);
    ASSERT_GT(split.pid, 0);
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "a.csv"));
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "b.csv"));
    int wstatus = split.wait_for_end(SIGINT);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
    EXPECT_EQ(dir.read("stderr.txt"), "");
    auto left = dir.files();
    left.erase("stderr.txt");
    left.erase("in.csv");
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"a.csv", "earlier run\n"}}));
}

std::string rows_of_x(const std::string &run, int from, int to) {
    std::string s;
    for (int i = from; i < to; i++) s += "x," + run + std::to_string(i) + "\n";
    return s;
}

std::string lines_of_x(const std::string &run, int count) {
    std::string s = "\"key\",\"n\"\n";
    for (int i = 0; i < count; i++) s += "\"x\",\"" + run + std::to_string(i) + "\"\n";
    return s;
}

ProgramResult split_in(const TempDir &dir, std::vector<std::string> args, std::string input) {
    return run_program(split_run(dir, std::move(args), std::move(input)));
}

// Runs into one folder at the same time: each writes a temporary file of its own and puts it in
// place whole when it ends, so a file holds one run's output and never a mix, and a run that
// fails takes nothing away from the others.
TEST(RowsplitConcurrency, RunsIntoOneFolderDoNotMix) {
    TempDir dir;
    // A has begun x.csv and waits for the rest of its input.
    PipedSplit a(dir, {"-h", "-f", "1"}, false);
    ASSERT_GT(a.pid, 0);
    a.feed("key,n\n" + rows_of_x("a", 0, 40000));
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "x.csv"));

    // B starts later and ends first.
    ProgramResult b = split_in(dir, {"-h", "-f", "1"}, "key,n\n" + rows_of_x("b", 0, 1000));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(dir.read("x.csv"), lines_of_x("b", 1000));

    // C fails after it has begun x.csv.
    ProgramResult c = split_in(dir, {"-s", "-h", "-f", "1"}, "key,n\nx,c0\n\"open");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(dir.read("x.csv"), lines_of_x("b", 1000));

    write_all(a.to_child, rows_of_x("a", 40000, 50000));
    close(a.to_child);
    a.to_child = -1;
    int wstatus = a.wait_for_end(0);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(dir.read("stderr.txt"), "");
    auto files = dir.files();
    files.erase("stderr.txt");
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"x.csv", lines_of_x("a", 50000)}}));
}

// Whether any name below the folder is one of a run's own (a temporary or a kept file).
bool holds_run_names(const std::string &folder) {
    for (const auto &e : snapshot(folder))
        if (e.first.find(".rowsplit-") != std::string::npos) return true;
    return false;
}

// A rename that fails while publishing (a folder put at b.csv after the run began it) fails the
// run with nothing changed: a.csv, replaced first, is the very file it was before.
TEST(RowsplitPublish, AFailureWhilePublishingChangesNothing) {
    TempDir dir;
    dir.write("a.csv", "earlier run\n");
    PipedSplit split(dir, {"-h", "-f", "1"}, false);
    ASSERT_GT(split.pid, 0);
    split.feed(pairs_of_records());
    ASSERT_NO_FATAL_FAILURE(wait_for_temp(dir, "b.csv"));
    ASSERT_EQ(mkdir(dir.file("b.csv").c_str(), 0755), 0);
    dir.write("b.csv/inside", "x\n");
    FolderSnapshot before = snapshot(dir.path());
    close(split.to_child);
    split.to_child = -1;
    int wstatus = split.wait_for_end(0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    EXPECT_EQ(dir.read("stderr.txt"), "Failed to write file b.csv: Is a directory\n");
    FolderSnapshot after = snapshot(dir.path());
    for (auto *s : {&before, &after}) {
        s->erase("stderr.txt");
        for (auto it = s->begin(); it != s->end();)
            it = is_temporary_name(it->first) ? s->erase(it) : std::next(it);
    }
    EXPECT_EQ(after, before);
    EXPECT_FALSE(holds_run_names(dir.path()));
}

// The output folder moved away during the run (and a new one made at its name): the run's files,
// and its cleanup, follow the folder it opened.
TEST(RowsplitPublish, AFolderMovedDuringTheRunKeepsItsFilesAndItsCleanup) {
    for (int sig : {0, SIGTERM}) {
        SCOPED_TRACE(sig == 0 ? "run ends well" : "run stopped");
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        PipedSplit split(dir, {"-h", "-f", "1", "-P", "out/"}, false);
        ASSERT_GT(split.pid, 0);
        split.feed(pairs_of_records());
        for (int tick = 0; tick < 6000 && !holds_run_names(dir.file("out")); tick++)
            pause_briefly();
        ASSERT_EQ(rename(dir.file("out").c_str(), dir.file("out.old").c_str()), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        if (sig == 0) {
            close(split.to_child);
            split.to_child = -1;
        }
        int wstatus = split.wait_for_end(sig);
        EXPECT_EQ(dir.read("stderr.txt"), "");
        EXPECT_TRUE(snapshot(dir.file("out")).empty());
        EXPECT_FALSE(holds_run_names(dir.file("out.old")));
        const FolderSnapshot moved = snapshot(dir.file("out.old"));
        if (sig == 0) {
            ASSERT_TRUE(WIFEXITED(wstatus));
            EXPECT_EQ(WEXITSTATUS(wstatus), 0);
            EXPECT_EQ(moved.size(), 2u);
            EXPECT_EQ(moved.count("a.csv"), 1u);
            EXPECT_EQ(moved.count("b.csv"), 1u);
        } else {
            ASSERT_TRUE(WIFSIGNALED(wstatus));
            EXPECT_TRUE(moved.empty());
        }
    }
}

// A run publishes only while it holds the lock on its output folder, so runs into one folder
// publish one after the other and the folder never holds files of both. Here the test holds the
// lock: the run, its input read, waits without changing anything, and publishes once the lock
// is given back; a stop while it waits ends it with nothing changed.
TEST(RowsplitConcurrency, PublishingWaitsForTheFoldersLock) {
    for (int sig : {0, SIGTERM}) {
        SCOPED_TRACE(sig == 0 ? "lock given back" : "stopped while waiting");
        TempDir dir;
        dir.write("a.csv", "earlier run\n");
        const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(flock(folder, LOCK_EX), 0);
        PipedSplit split(dir, {"-f", "1"}, false);
        ASSERT_GT(split.pid, 0);
        split.feed("a,1\nb,2\n");
        close(split.to_child);
        split.to_child = -1;
        // Long enough for a run of two records to have ended, were it not waiting.
        for (int tick = 0; tick < 30; tick++) pause_briefly();
        siginfo_t ended = {};
        waitid(P_PID, static_cast<id_t>(split.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
        EXPECT_EQ(ended.si_pid, 0) << "the run did not wait";
        EXPECT_EQ(dir.read("a.csv"), "earlier run\n");
        EXPECT_FALSE(fs::exists(dir.file("b.csv")));
        if (sig == 0) {
            ASSERT_EQ(flock(folder, LOCK_UN), 0);
        }
        int wstatus = split.wait_for_end(sig);
        close(folder);
        if (sig == 0) {
            ASSERT_TRUE(WIFEXITED(wstatus));
            EXPECT_EQ(WEXITSTATUS(wstatus), 0);
            EXPECT_EQ(dir.read("a.csv"), "\"a\",\"1\"\n");
            EXPECT_EQ(dir.read("b.csv"), "\"b\",\"2\"\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(wstatus));
            EXPECT_EQ(dir.read("a.csv"), "earlier run\n");
            EXPECT_FALSE(fs::exists(dir.file("b.csv")));
        }
        EXPECT_FALSE(holds_run_names(dir.path()));
    }
}

// With no invocation name (an empty argument vector, which some kernels pass on as one empty
// word) the program still names itself in the hint.
TEST(RowsplitStart, MissingInvocationName) {
    TempDir dir;
    auto run = [&](std::vector<std::string> words) {
        ProgramRun r;
        r.program = ROWSPLIT_PATH;
        r.exact_argv = true;
        r.args = std::move(words);
        r.cwd = dir.path();
        ProgramResult res = run_program(r);
        return std::make_pair(res.err, res.status);
    };
    EXPECT_EQ(run({}), std::make_pair(std::string("Must specify a field to break on\n"), 1));
    EXPECT_EQ(run({"", "--field", "1", "one.csv", "two.csv"}),
              std::make_pair(std::string("Try `rowsplit --help for more information.\n"), 1));
}

}  // namespace
