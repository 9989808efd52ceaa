// The test support puts every temporary file and folder under $TMPDIR, so that a machine whose
// /tmp is small, shared or read-only can still run the tests, and so that nothing lands elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of the test's own for as long as it lives.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string &path) {
        const char *old = getenv("TMPDIR");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (had_old_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_old_ = false;
    std::string old_;
};

bool is_inside(const std::string &path, const std::string &folder) {
    return path.compare(0, folder.size() + 1, folder + "/") == 0;
}

TEST(TempFolders, TempDirIsMadeUnderTmpdir) {
    TempDir outer;
    ScopedTmpdir scope(outer.path());
    TempDir inner;
    EXPECT_TRUE(is_inside(inner.path(), outer.path())) << inner.path();
    EXPECT_TRUE(fs::is_directory(inner.path()));
}

TEST(TempFolders, ProgramRunsKeepTheirStreamsUnderTmpdir) {
    TempDir outer;
    const std::string root = fs::canonical(outer.path()).string();
    std::string streams;
    {
        ScopedTmpdir scope(root);
        ProgramRun run;
        run.program = "/bin/sh";
        // The child's standard input, output and error are the support's temporary files.
        run.args = {"-c", "readlink /proc/self/fd/0 /proc/self/fd/1 /proc/self/fd/2 >&2"};
        ProgramResult r = run_program(run);
        ASSERT_EQ(r.status, 0) << r.err;
        streams = r.err;
    }
    size_t lines = 0;
    for (size_t at = 0; at < streams.size();) {
        size_t end = streams.find('\n', at);
        if (end == std::string::npos) end = streams.size();
        std::string path = streams.substr(at, end - at);
        EXPECT_TRUE(is_inside(path, root)) << path << " is not under " << root;
        lines++;
        at = end + 1;
    }
    EXPECT_EQ(lines, 3u) << streams;
    // And nothing is left behind once the run is over.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(TempFolders, DefaultIsTmpWithoutTmpdir) {
    const char *old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    unsetenv("TMPDIR");
    std::string path;
    {
        TempDir dir;
        path = dir.path();
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_TRUE(is_inside(path, "/tmp")) << path;
}

}  // namespace
