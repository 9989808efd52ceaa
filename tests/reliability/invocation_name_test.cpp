// rowtally and rowlint started with no invocation name (an empty argument vector, or an empty
// first word) still name themselves in their usage text and hint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct NameCase {
    const char *program;
    const char *name;
    std::vector<std::string> argv;  // the whole vector, argv[0] included
    const char *out_start;  // what standard output starts with
    const char *err;  // standard error, exactly
    int status;
};

TEST(InvocationName, FallsBackToTheProgramsOwnName) {
    const NameCase cases[] = {
        {ROWTALLY_PATH, "rowtally", {}, "       0        0 \n", "", 0},
        {ROWTALLY_PATH, "rowtally", {"", "--help"}, "Usage: rowtally [OPTION]... FILE...\n", "", 0},
        {ROWTALLY_PATH, "rowtally", {"", "--bogus"}, "", nullptr, 1},
        {ROWLINT_PATH, "rowlint", {}, "data is well-formed\n", "", 0},
        {ROWLINT_PATH, "rowlint", {"", "--help"}, "Usage: rowlint [OPTION]... [FILE]...\n", "", 0},
        // A bad option only earns the hint: the input is still checked.
        {ROWLINT_PATH, "rowlint", {"", "--bogus"}, "data is well-formed\n", nullptr, 0},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.argv.size()) + " words");
        ProgramRun run;
        run.program = c.program;
        run.exact_argv = true;
        run.args = c.argv;
        ProgramResult r = run_program(run);
        EXPECT_EQ(r.out.substr(0, std::string(c.out_start).size()), c.out_start);
        if (c.err)
            EXPECT_EQ(r.err, c.err);
        else  // getopt's own complaint comes first and uses argv[0] as given
            EXPECT_NE(r.err.find(std::string("Try `") + c.name + " --help"), std::string::npos)
                << r.err;
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace
