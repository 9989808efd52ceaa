// Whatever fstat call fails, a program either reports a failure (rowsplit with status 1) or gives
// the output of a clean run: how an input is read (in chunks on threads or not) is decided once, so
// no part of a run can act on an answer another part did not get.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "sanitizers.h"
#include "temp_dir.h"

namespace {

struct Left {
    ProgramResult result;
    std::map<std::string, std::string> files;
};

Left run(const char *program, const std::vector<std::string> &args, const TempDir &dir,
         int fail_at) {
    TempDir out;
    ProgramRun r;
    r.program = program;
    r.args = args;
    r.cwd = out.path();
    if (fail_at > 0) {
        setenv("LD_PRELOAD", FAIL_FSTAT_PATH, 1);
        setenv("BRINDLE_FAIL_FSTAT", std::to_string(fail_at).c_str(), 1);
    }
    Left left{run_program(r), {}};
    unsetenv("LD_PRELOAD");
    unsetenv("BRINDLE_FAIL_FSTAT");
    left.files = out.files();
    (void)dir;
    return left;
}

TEST(FstatFaults, EndWithAMessageOrChangeNothing) {
    if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's runtime must come first, before a shim";
    TempDir dir;
    std::string input = "key,value\n";
    for (int i = 0; i < 300; i++)
        input +=
            std::string(1, static_cast<char>('a' + i % 5)) + ",\"x\n" + std::to_string(i) + "\"\n";
    dir.write("in.csv", input);
    const std::string in = dir.file("in.csv");
    const struct {
        const char *program;
        std::vector<std::string> args;
    } runs[] = {
        {ROWSPLIT_SMALL_CHUNKS_PATH, {"-j", "3", "-f", "key", in}},
        {ROWSPLIT_SMALL_CHUNKS_PATH, {"-j", "3", "-c", "-f", "key", in}},
        {ROWTALLY_SMALL_CHUNKS_PATH, {"-j", "3", in}},
        {ROWLINT_SMALL_CHUNKS_PATH, {"-j", "3", in}},
    };
    for (const auto &r : runs) {
        const Left clean = run(r.program, r.args, dir, 0);
        ASSERT_EQ(clean.result.status, 0) << r.program << clean.result.err;
        for (int n = 1; n <= 12; n++) {
            const Left got = run(r.program, r.args, dir, n);
            const std::string where = std::string(r.program) + " " + r.args[2] + ", fstat call " +
                                      std::to_string(n) + " failing";
            if (got.result.err.empty()) {
                EXPECT_EQ(got.result.status, 0) << where;
                EXPECT_EQ(got.result.out, clean.result.out) << where;
                EXPECT_EQ(got.files, clean.files) << where;
            } else {
                // Reported: how the program goes on after a failed input is its own (rowtally
                // and rowlint go on to the next operand), but nothing is left half-written.
                EXPECT_TRUE(got.files.empty()) << where << ": " << got.result.err;
                if (r.program == std::string(ROWSPLIT_SMALL_CHUNKS_PATH)) {
                    EXPECT_EQ(got.result.status, 1) << where << ": " << got.result.err;
                }
            }
        }
    }
}

}  // namespace
