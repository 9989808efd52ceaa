/*
 * Runs a program in a child process and collects its output and exit status. Standard output and
 * error go to temporary files instead of pipes, so the parent can finish feeding standard input
 * before it reads anything, without the child blocking on a full output pipe. After the fork the
 * child redirects, closes, limits and execs in that order, while the parent writes the pipe if one
 * was asked for, waits, then reads and removes the files.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// mkstemp fills in the name in place and creates the file. The loop is needed because write may
// take fewer bytes than asked.
std::string make_temp_file(const std::string &bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "brindle-run-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<size_t>(n);
    }
    close(fd);
    return name;
}

std::string slurp_and_remove(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

// In the child only, between fork and exec: the test process keeps its own limits.
void limit(int resource, long value) {
    // Lowers the soft and hard limit together. On failure the child leaves through _exit, which
    // runs no exit handlers and flushes no stdio buffers copied from the test process.
    if (value <= 0) return;
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(value);
    if (setrlimit(resource, &lim) != 0) _exit(126);
}

// The child gets standard input, output and error and nothing else, as from a shell: descriptors
// that the test's own runner left open would otherwise count against a descriptor limit.
void close_other_descriptors(long open_max) {
#ifdef SYS_close_range
    // Closes everything from 3 up in one call; where the kernel refuses it, the loop below goes
    // one by one.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    for (long fd = 3; fd < open_max; fd++) close(static_cast<int>(fd));
}

// Neither caller passes O_CREAT, so the path must already exist.
void redirect(const std::string &path, int flags, int target) {
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 || dup2(fd, target) < 0) _exit(126);
    close(fd);
}

}  // namespace

ProgramResult run_program(const ProgramRun &run) {
    std::string in_path = make_temp_file(run.stdin_data);
    std::string out_path = make_temp_file("");
    std::string err_path = make_temp_file("");

    // argv points into these strings, so `words` must stay unchanged until the exec.
    std::vector<std::string> words;
    if (!run.exact_argv) words.push_back(run.argv0.empty() ? run.program : run.argv0);
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);

    const long open_max = sysconf(_SC_OPEN_MAX);
    int pipe_fds[2] = {-1, -1};
    if (run.stdin_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (run.stdin_pipe) {
            if (dup2(pipe_fds[0], 0) < 0) _exit(126);
            close(pipe_fds[0]);
            // The child's copy of the write end must be gone, or its reads would never reach end
            // of file.
            close(pipe_fds[1]);
        } else {
            redirect(in_path, O_RDONLY, 0);
        }
        redirect(run.stdout_path.empty() ? out_path : run.stdout_path, O_WRONLY | O_TRUNC, 1);
        redirect(err_path, O_WRONLY | O_TRUNC, 2);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
        // The limits come after the redirections: with max_open_files at 3, opening a file while
        // 0, 1 and 2 are in use would fail.
        close_other_descriptors(open_max);
        limit(RLIMIT_NOFILE, run.max_open_files);
        limit(RLIMIT_AS, run.max_address_space);
        execv(run.program.c_str(), argv.data());
        _exit(127);
    }
    if (run.stdin_pipe) {
        // A program that stops reading early must not end the test with SIGPIPE.
        struct sigaction ignore = {}, before;
        ignore.sa_handler = SIG_IGN;
        // Set after the fork, because an ignored signal stays ignored across exec and the program
        // would inherit it.
        sigaction(SIGPIPE, &ignore, &before);
        // With no reader left in the parent, writing to a program that has ended fails instead of
        // blocking on a full pipe.
        close(pipe_fds[0]);
        for (size_t at = 0; at < run.stdin_data.size();) {
            ssize_t n = write(pipe_fds[1], run.stdin_data.data() + at, run.stdin_data.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(pipe_fds[1]);
        sigaction(SIGPIPE, &before, nullptr);
    }
    int wstatus = 0;
    // Waits again when a signal interrupts the call.
    while (waitpid(pid, &wstatus, 0) < 0) {}
    ProgramResult result;
    result.out = slurp_and_remove(out_path);
    result.err = slurp_and_remove(err_path);
    std::remove(in_path.c_str());
    // An ended-by-signal status follows the shell: signal 9 gives 137. Status 126 can also mean
    // that the child's setup failed, and 127 that the exec did.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}
