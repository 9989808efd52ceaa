// --progress with standard error on a terminal: one line redrawn in place (carriage return,
// erase to the end of the line), at most ten times a second, erased at the end; standard output
// and the exit status as without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "hard_inputs.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

struct TerminalRun {
    std::string terminal;  // what reached the terminal (standard error)
    std::string out;  // standard output, from a file
    int status = -1;
    double seconds = 0;
};

TerminalRun run_on_terminal(const TempDir &dir, const std::vector<std::string> &args) {
    TerminalRun result;
    std::vector<std::string> words = {ROWTALLY_SMALL_CHUNKS_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string out_path = dir.file("stdout");
    auto start = std::chrono::steady_clock::now();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        // The terminal stays on standard error only; standard output goes to a file.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        result.terminal.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    result.seconds = took.count();
    close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = dir.read("stdout");
    return result;
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

TEST(ProgressOnATerminal, RedrawnInPlaceAtMostTenTimesASecondAndErased) {
    // The test-only build cuts 29-byte chunks, slow enough on three threads that this input
    // takes a good part of a second: several redraws are due. (On one thread it would be
    // done before the first redraw is.)
    TempDir dir;
    HardInputs gen(3);
    std::string input;
    while (input.size() < 1500000) input += gen.quoted_line_feeds(1000, ',', '"');
    dir.write("in.csv", input);
    for (const char *jobs : {"3"}) {
        TerminalRun plain = run_on_terminal(dir, {"-j", jobs, "in.csv"});
        TerminalRun shown = run_on_terminal(dir, {"-j", jobs, "--progress", "in.csv"});
        EXPECT_EQ(plain.terminal, "") << jobs;
        EXPECT_EQ(shown.out, plain.out) << jobs;
        EXPECT_EQ(shown.status, 0) << jobs;
        EXPECT_EQ(plain.status, 0) << jobs;
        const std::string &t = shown.terminal;
        const size_t erases = count(t, "\033[K");  // one per draw, and the final erase
        ASSERT_GE(erases, 2u) << jobs << ": the run took " << shown.seconds << " s";
        const size_t draws = erases - 1;
        EXPECT_LE(static_cast<double>(draws), shown.seconds * 10 + 1) << jobs;
        EXPECT_EQ(count(t, "\n"), 0u) << "a redraw never moves to a new line: " << t;
        EXPECT_EQ(count(t, "\r"), draws + 1) << t;
        EXPECT_NE(t.find("in.csv: "), std::string::npos) << t;
        EXPECT_NE(t.find(" left"), std::string::npos) << t;
        ASSERT_GE(t.size(), 4u);
        EXPECT_EQ(t.substr(t.size() - 4), "\r\033[K") << "the line is erased at the end";
    }
}

}  // namespace
