// A table row for the program tests: how a program is started, what it finds in its working
// folder, and the exact bytes and status it must end with.
#ifndef BRINDLE_TEST_PROGRAM_CASE_H
#define BRINDLE_TEST_PROGRAM_CASE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

enum class ErrMatch {
    exact,  // standard error must be exactly `err`
    after_getopt,  // getopt_long's own words (any, but not none) come first, then exactly `err`
};

struct ProgramCase {
    std::string name{};
    std::vector<std::string> args{};
    std::string stdin_data{};
    std::map<std::string, std::string> files{};  // created in the working folder
    std::vector<std::string> dirs{};  // empty folders created in the working folder
    std::string out{};
    std::string err{};
    int status = 0;
    ErrMatch err_match = ErrMatch::exact;
    std::string stdout_path{};  // e.g. /dev/full; then `out` is not looked at
    std::string argv0{};  // empty: the program's usual name
};

inline std::ostream &operator<<(std::ostream &os, const ProgramCase &c) { return os << c.name; }

inline std::string case_name(const testing::TestParamInfo<ProgramCase> &info) {
    return info.param.name;
}

// The version text every brindle program prints, for the name it is given.
inline std::string version_text(const std::string &name) {
    return name +
           " (brindle) 0.9.3\n"
           "Compiled with fieldwick version 3.1.0\n"
           "Copyright (C) 2026 the brindle authors.\n"
           "This is free software: you may redistribute copies of it under the terms of\n"
           "the license that comes with the brindle source distribution.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n"
           "\n"
           "Written by the brindle authors.\n";
}

inline std::string usage_hint(const std::string &name) {
    return "Try `" + name + " --help for more information.\n";
}

inline void run_case(const std::string &program, const std::string &default_argv0,
                     const ProgramCase &c) {
    TempDir dir;
    for (const auto &d : c.dirs) std::filesystem::create_directory(dir.file(d));
    for (const auto &f : c.files) dir.write(f.first, f.second);

    ProgramRun run;
    run.program = program;
    run.argv0 = c.argv0.empty() ? default_argv0 : c.argv0;
    run.args = c.args;
    run.stdin_data = c.stdin_data;
    run.cwd = dir.path();
    run.stdout_path = c.stdout_path;
    ProgramResult r = run_program(run);

    EXPECT_EQ(r.status, c.status);
    if (c.stdout_path.empty()) {
        EXPECT_EQ(r.out, c.out);
    }
    if (c.err_match == ErrMatch::exact) {
        EXPECT_EQ(r.err, c.err);
    } else {
        ASSERT_GT(r.err.size(), c.err.size()) << "no diagnostic before: " << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.err[r.err.size() - c.err.size() - 1], '\n') << r.err;
    }
}

#endif
