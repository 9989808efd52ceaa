// rowsplit -z: every file is written compressed under the default suffix of its format, and reads
// back, with the tools users have, as the file a plain split writes; also when files are closed
// and reopened all the time (a build with tiny batches) and under a descriptor limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "run_program.h"
#include "temp_dir.h"

namespace {

std::string records() {
    std::string s = "id,city,note\n";
    for (int i = 0; i < 10000; i++)
        s += std::to_string(i) + ",city" + std::to_string(i % 6) + ",\"note, " +
             std::to_string(i * 7) + "\"\n";
    return s;
}

ProgramResult split(const char *program, const std::string &cwd, std::vector<std::string> args,
                    long max_open_files = 0) {
    ProgramRun r;
    r.program = program;
    r.args = std::move(args);
    r.cwd = cwd;
    r.max_open_files = max_open_files;
    return run_program(r);
}

TEST(CompressedOutput, FilesReadBackAsThoseOfAPlainSplit) {
    TempDir dir;
    dir.write("in.csv", records());
    ASSERT_EQ(split(ROWSPLIT_PATH, dir.path(), {"-f", "2", "-h", "-P", "plain_", "in.csv"}).status,
              0);
    const std::map<std::string, std::string> all = dir.files();
    std::map<std::string, std::string> plain;
    for (const auto &f : all)
        if (f.first.rfind("plain_", 0) == 0) plain[f.first.substr(6)] = f.second;
    ASSERT_EQ(plain.size(), 6u);

    struct Case {
        const char *program;
        std::vector<std::string> format;  // the option as given
        const char *suffix;
        const char *tool;
        long max_open_files;
    };
    const Case cases[] = {
        {ROWSPLIT_PATH, {"-z", "gzip"}, ".gz", "gzip -dc", 0},
        {ROWSPLIT_PATH, {"--compress=zstd"}, ".zst", "zstd -q -dc", 0},
        // Files closed and reopened again and again: each reopening adds members.
        {SMALL_BATCHES_PATH, {"-z", "gzip"}, ".gz", "gzip -dc", 0},
        {SMALL_BATCHES_PATH, {"-z", "zstd"}, ".zst", "zstd -q -dc", 9},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string out = "z" + std::to_string(n++) + "_";
        SCOPED_TRACE(out + " " + c.tool);
        std::vector<std::string> args = c.format;
        args.insert(args.end(), {"-f", "2", "-h", "-P", out, "in.csv"});
        ProgramResult r = split(c.program, dir.path(), args, c.max_open_files);
        ASSERT_EQ(r.status, 0) << r.err;
        // Every file under its name; all of them, joined in name order, through one run of the
        // tool (which reads members one after another) give the plain files joined.
        std::string joined, names;
        for (const auto &p : plain) {
            joined += p.second;
            names += " '" + out + p.first + c.suffix + "'";
        }
        std::string command = "cd '" + dir.path() + "' && cat" + names + " | " + c.tool + " > back";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(dir.read("back") == joined);
    }
}

TEST(CompressedOutput, AnUnknownFormatIsRefused) {
    TempDir dir;
    dir.write("in.csv", "a,b\n");
    ProgramResult r = split(ROWSPLIT_PATH, dir.path(), {"-z", "xz", "-f", "1", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("compression must be gzip or zstd"), std::string::npos) << r.err;
    EXPECT_EQ(dir.files().size(), 1u);
}

}  // namespace
