// A run of the rowsplit under test (ROWSPLIT_PATH) in a folder of its own, for the test
// programs that start it as a process.
#ifndef BRINDLE_TEST_SPLIT_RUN_H
#define BRINDLE_TEST_SPLIT_RUN_H

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

inline ProgramRun split_run(const TempDir &dir, std::vector<std::string> args,
                            std::string input = "") {
    ProgramRun run;
    run.program = ROWSPLIT_PATH;
    run.argv0 = "rowsplit";
    run.args = std::move(args);
    run.stdin_data = std::move(input);
    run.cwd = dir.path();
    return run;
}

#endif
