// Runs a built program as a user would: an argument vector, bytes on standard input, a working
// folder, and what it printed and how it ended.
#ifndef BRINDLE_TEST_RUN_PROGRAM_H
#define BRINDLE_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramRun {
    std::string program;  // path of the executable
    std::string argv0;  // argv[0]; empty: the program path
    std::vector<std::string> args;  // argv[1..]
    std::string stdin_data;  // bytes on standard input
    bool stdin_pipe = false;  // give them through a pipe, not a file
    std::string cwd;  // working folder; empty: the test's own
    std::string stdout_path;  // send standard output there (e.g. /dev/full); empty: capture
    long max_open_files = 0;  // RLIMIT_NOFILE for the child; 0: unchanged
    bool exact_argv = false;  // args is the whole vector, argv[0] included (may be empty)
    long max_address_space = 0;  // RLIMIT_AS for the child, in bytes; 0: unchanged
};

struct ProgramResult {
    std::string out;  // standard output (empty when stdout_path was given)
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number when a signal ended it
};

ProgramResult run_program(const ProgramRun &run);

#endif
