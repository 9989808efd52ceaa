// Shared by the reliability tests: how the three built programs are started.
#ifndef BRINDLE_TEST_RELIABILITY_H
#define BRINDLE_TEST_RELIABILITY_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sanitizers.h"

struct Tool {
    const char *name;  // argv[0], and the name tests print
    const char *path;  // the built executable
};

// For gtest, which would print a parameter's bytes.
inline void PrintTo(const Tool &tool, std::ostream *os) { *os << tool.name; }

inline const Tool kRowsplit{"rowsplit", ROWSPLIT_PATH};
inline const Tool kRowtally{"rowtally", ROWTALLY_PATH};
inline const Tool kRowlint{"rowlint", ROWLINT_PATH};

inline ProgramRun tool_run(const Tool &tool, const std::string &cwd,
                           std::vector<std::string> args) {
    ProgramRun run;
    run.program = tool.path;
    run.argv0 = tool.name;
    run.args = std::move(args);
    run.cwd = cwd;
    return run;
}

// One line as rowsplit writes it: every field between quote bytes, quotes inside doubled.
inline std::string quoted_line(const std::vector<std::string> &fields, char delimiter = ',',
                               char quote = '"') {
    std::string s;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) s += delimiter;
        s += quote;
        for (char c : fields[i]) {
            s += c;
            if (c == quote) s += quote;
        }
        s += quote;
    }
    return s + '\n';
}

using Files = std::map<std::string, std::string>;

#endif
