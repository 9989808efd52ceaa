// What a rowsplit run does to the files that were there before it: nothing at all unless it
// succeeds, and then only what its outputs become. Each case takes a snapshot of the folder (bytes,
// modes, owners, inodes, link counts, links) before the run and holds the folder after it against
// that snapshot, or against the snapshot with the expected outputs put in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "folder_snapshot.h"
#include "run_program.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char *const kParseError =
    "Error while parsing file: error parsing data while strict checking enabled\n";
const uid_t kOther = 65534;  // another user: "nobody" on most systems

std::string quoted(const std::vector<std::string> &fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); i++) s += (i ? ",\"" : "\"") + fields[i] + "\"";
    return s + "\n";
}

// Whether `uid` can start `program` (every folder on the way open to it).
bool runs_as(uid_t uid, const std::string &program) {
    ProgramRun run;
    run.program = RUN_AS_PATH;
    run.argv0 = "run_as";
    run.args = {std::to_string(uid), std::to_string(uid), "022", program, "--version"};
    return run_program(run).status == 0;
}

// The rowsplit another user starts: the build's own or, where a folder on the way is closed to
// other users (a checkout in a folder made by mktemp -d), a copy in a temporary folder they may
// enter. Empty when neither can be started by them.
const std::string &program_for_other_users() {
    static TempDir copies;
    static const std::string program = [] {
        if (runs_as(kOther, ROWSPLIT_PATH)) return std::string(ROWSPLIT_PATH);
        const std::string copy = copies.file("rowsplit");
        std::error_code ignored;
        fs::copy_file(ROWSPLIT_PATH, copy, ignored);
        chmod(copies.path().c_str(), 0755);
        chmod(copy.c_str(), 0755);
        return runs_as(kOther, copy) ? copy : std::string();
    }();
    return program;
}

// rowsplit in `cwd` with `umask`, as the test's own user or, for root, as another one (whose
// group has the same number).
ProgramResult split(const std::string &cwd, std::vector<std::string> args, std::string input = "",
                    uid_t uid = geteuid(), const char *umask = "022") {
    const gid_t gid = uid == geteuid() ? getegid() : static_cast<gid_t>(uid);
    ProgramRun run;
    run.program = RUN_AS_PATH;
    run.argv0 = "run_as";
    run.args = {std::to_string(uid), std::to_string(gid), umask,
                uid == geteuid() ? std::string(ROWSPLIT_PATH) : program_for_other_users()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.stdin_data = std::move(input);
    run.cwd = cwd;
    return run_program(run);
}

void make_dir(const std::string &path, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // past the umask
}

void write_file(const std::string &path, const std::string &bytes, mode_t mode) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Records of a value, enough of them that several pieces of output reach the disk before the
// run fails.
std::string records(const std::string &value, int count) {
    std::string s;
    for (int i = 0; i < count; i++)
        s += value + "," + std::to_string(i) + std::string(30, 'x') + "\n";
    return s;
}

std::string lines(const std::string &value, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += quoted({value, std::to_string(i) + std::string(30, 'x')});
    return s;
}

#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users"

#define REQUIRE_OTHER_USER_CAN_RUN()                                                      \
    if (program_for_other_users().empty())                                                \
    GTEST_SKIP() << "another user can start neither the built rowsplit nor a copy under " \
                    "$TMPDIR: a folder on the way is closed to other users"

// 1. A rerun that fails keeps the earlier run's output and every unrelated file.
TEST(DataSafety, FailedRerunKeepsEarlierOutputAndOtherFiles) {
    TempDir dir;
    const std::string good = "city,n\nOslo,1\nRome,2\n";
    ProgramResult first = run_program(split_run(dir, {"-f", "city"}, good));
    ASSERT_EQ(first.status, 0) << first.err;
    write_file(dir.file("Lyon.csv"), "precious\n", 0640);
    const FolderSnapshot before = snapshot(dir.path());
    ASSERT_EQ(before.count("Oslo.csv"), 1u);

    ProgramResult r = split(dir.path(), {"-s", "-f", "city"},
                            "city,n\n" + records("Lyon", 2000) + "Oslo,3\nRome,4\n\"open");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kParseError);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// 2. Links at output names: a failed run leaves what they lead to as it was; a good one writes
// where opening the name would have, so the links keep working.
struct LinkedFolder {
    TempDir dir;
    LinkedFolder() {
        make_dir(dir.file("o"));
        make_dir(dir.file("e"));
        write_file(dir.file("e/t.txt"), "old target\n", 0604);
        write_file(dir.file("e/h.txt"), "old hard link\n", 0640);
        fs::create_symlink("../e/t.txt", dir.file("o/a.csv"));
        fs::create_symlink("../e/new.txt", dir.file("o/b.csv"));  // leads nowhere yet
        fs::create_hard_link(dir.file("e/h.txt"), dir.file("o/c.csv"));
    }
    std::string input(bool fail) const {
        return records("a", 2000) + records("b", 10) + records("c", 2000) + (fail ? "\"open" : "");
    }
};

TEST(DataSafety, FailedRunLeavesLinkedFilesAsTheyWere) {
    LinkedFolder f;
    const FolderSnapshot before = snapshot(f.dir.path());
    ProgramResult r = split(f.dir.path(), {"-s", "-f", "1", "-P", "o/"}, f.input(true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kParseError);
    EXPECT_EQ(snapshot(f.dir.path()), before);
}

TEST(DataSafety, GoodRunWritesThroughSymbolicLinks) {
    LinkedFolder f;
    FolderSnapshot expected = snapshot(f.dir.path());
    ProgramResult r = split(f.dir.path(), {"-s", "-f", "1", "-P", "o/"}, f.input(false));
    ASSERT_EQ(r.status, 0) << r.err;
    FolderSnapshot after = snapshot(f.dir.path());
    // The links are untouched and lead to the new output; the dangling one's target now exists,
    // made as a new file would be. A hard link is a name of its own: o/c.csv is replaced, and
    // e/h.txt keeps the bytes it had.
    EXPECT_EQ(after["o/a.csv"], expected["o/a.csv"]);
    EXPECT_EQ(after["o/b.csv"], expected["o/b.csv"]);
    EXPECT_EQ(after["e/t.txt"].bytes, lines("a", 2000));
    EXPECT_EQ(after["e/t.txt"].mode, 0604u);
    EXPECT_EQ(after["e/new.txt"].bytes, lines("b", 10));
    EXPECT_EQ(after["e/new.txt"].mode, 0644u);
    EXPECT_EQ(after["o/c.csv"].bytes, lines("c", 2000));
    EXPECT_EQ(after["o/c.csv"].links, 1u);
    EXPECT_EQ(after["e/h.txt"].bytes, "old hard link\n");
    EXPECT_EQ(after["e/h.txt"].links, 1u);
    for (const auto &e : after) EXPECT_FALSE(is_temporary_name(e.first)) << e.first;
}

// Permission bits: a new file gets the creation mode; a replaced one keeps the mode it had,
// whatever the umask.
TEST(DataSafety, ModesOfNewAndReplacedFiles) {
    struct ModeCase {
        const char *umask;
        mode_t before;  // 0: no file before the run
        mode_t after;
    };
    const ModeCase cases[] = {
        {"022", 0, 0644},    {"027", 0, 0640},    {"077", 0666, 0666},
        {"022", 0600, 0600}, {"022", 0664, 0664}, {"022", 0755, 0755},
        {"000", 0751, 0751}, {"002", 0444, 0444},  // a read-only file: only root may replace it
    };
    for (const ModeCase &c : cases) {
        if (c.before == 0444 && geteuid() != 0) continue;
        SCOPED_TRACE(std::string("umask ") + c.umask + ", before " + std::to_string(c.before));
        TempDir dir;
        if (c.before != 0) write_file(dir.file("a.csv"), "old\n", c.before);
        ProgramResult r = split(dir.path(), {"-f", "1"}, "a,1\n", geteuid(), c.umask);
        ASSERT_EQ(r.status, 0) << r.err;
        FolderSnapshot after = snapshot(dir.path());
        EXPECT_EQ(after["a.csv"].bytes, quoted({"a", "1"}));
        EXPECT_EQ(after["a.csv"].mode, c.after);
    }
}

std::string attribute(const std::string &path, const char *name) {
    char value[256];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// A replaced file keeps what was set on it: a team file of another user, replaced by root under
// umask 077, stays that user's with its mode and its extended attributes (an ACL among them,
// when the file system keeps one); its other hard link keeps the old content.
TEST(DataSafety, ReplacedFilesKeepOwnerModeAndAttributes) {
    REQUIRE_ROOT();
    TempDir dir;
    write_file(dir.file("a.csv"), "old\n", 0664);
    ASSERT_EQ(chown(dir.file("a.csv").c_str(), kOther, kOther), 0);
    if (setxattr(dir.file("a.csv").c_str(), "user.team", "north", 5, 0) != 0) {
        ASSERT_EQ(errno, ENOTSUP);
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    ASSERT_EQ(link(dir.file("a.csv").c_str(), dir.file("also-a").c_str()), 0);
    // An ACL that grants one more user (uid 1) read and write: the kernel's own format.
    const unsigned char acl[] = {2, 0, 0,   0,   1,   0,   6,  0, 255, 255, 255, 255, 2,   0,  6,
                                 0, 1, 0,   0,   0,   4,   0,  4, 0,   255, 255, 255, 255, 16, 0,
                                 6, 0, 255, 255, 255, 255, 32, 0, 4,   0,   255, 255, 255, 255};
    const bool acls =
        setxattr(dir.file("a.csv").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    const std::string acl_before = attribute(dir.file("a.csv"), "system.posix_acl_access");
    struct stat before;
    ASSERT_EQ(stat(dir.file("a.csv").c_str(), &before), 0);

    ProgramResult r = split(dir.path(), {"-f", "1"}, "a,1\n", 0, "077");
    ASSERT_EQ(r.status, 0) << r.err;
    FolderSnapshot after = snapshot(dir.path());
    EXPECT_EQ(after["a.csv"].bytes, quoted({"a", "1"}));
    EXPECT_EQ(after["a.csv"].owner, kOther);
    EXPECT_EQ(after["a.csv"].mode, before.st_mode & 07777);
    EXPECT_NE(after["a.csv"].inode, before.st_ino);
    EXPECT_EQ(attribute(dir.file("a.csv"), "user.team"), "north");
    if (acls) {
        EXPECT_EQ(attribute(dir.file("a.csv"), "system.posix_acl_access"), acl_before);
    }
    EXPECT_EQ(after["also-a"].bytes, "old\n");
    EXPECT_EQ(after["also-a"].links, 1u);
}

// 3. Names another user planted in a shared sticky folder never receive the user's data.
struct SharedFolder {
    TempDir dir;
    std::string shared;
    SharedFolder() : shared(dir.file("shared")) {
        make_dir(shared, 01777);
        make_dir(dir.file("elsewhere"), 0777);
        write_file(dir.file("secret.csv"), "name,city\nann,Oslo\nbob,Rome\n", 0600);
    }
    void plant_file(const std::string &name) {
        write_file(shared + "/" + name, "planted\n", 0666);
        ASSERT_EQ(lchown((shared + "/" + name).c_str(), kOther, kOther), 0);
    }
    void plant_link(const std::string &name, uid_t owner) {
        fs::create_symlink("../elsewhere/x", shared + "/" + name);
        ASSERT_EQ(lchown((shared + "/" + name).c_str(), owner, owner), 0);
    }
};

TEST(DataSafety, PlantedLinkInASharedFolderIsNotFollowed) {
    REQUIRE_ROOT();
    SharedFolder f;
    f.plant_file("report-Oslo.csv");
    f.plant_link("report-Rome.csv", kOther);
    const FolderSnapshot before = snapshot(f.dir.path());
    ProgramResult r =
        split(f.dir.path(), {"-f", "city", "-P", "shared/report-", "secret.csv"}, "", 0, "077");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to open file shared/report-Rome.csv: Permission denied\n");
    EXPECT_EQ(snapshot(f.dir.path()), before);
}

// A file of another user in a shared sticky folder may have been planted there: its replacement
// does not take over that user's ownership and mode, which would hand the data to them.
TEST(DataSafety, PlantedFileInASharedFolderIsReplacedByAPrivateOne) {
    REQUIRE_ROOT();
    SharedFolder f;
    f.plant_file("report-Oslo.csv");
    // A link that the folder's owner made there is the folder owner's word, and is followed.
    f.plant_link("report-Rome.csv", 0);
    ProgramResult r =
        split(f.dir.path(), {"-f", "city", "-P", "shared/report-", "secret.csv"}, "", 0, "077");
    ASSERT_EQ(r.status, 0) << r.err;
    FolderSnapshot after = snapshot(f.dir.path());
    const EntryState &oslo = after["shared/report-Oslo.csv"];
    EXPECT_EQ(oslo.bytes, quoted({"name", "city"}) + quoted({"ann", "Oslo"}));
    EXPECT_EQ(oslo.mode, 0600u);
    EXPECT_EQ(oslo.owner, 0u);
    EXPECT_EQ(after["elsewhere/x"].bytes, quoted({"name", "city"}) + quoted({"bob", "Rome"}));
    EXPECT_EQ(after["elsewhere/x"].mode, 0600u);
}

// What a user without root's rights could not write before still fails the run at once, and a
// file the run could not replace fails it too: nothing is written anywhere.
TEST(DataSafety, FilesTheUserMayNotWriteOrReplaceFailTheRun) {
    REQUIRE_ROOT();
    struct Case {
        const char *name;
        const char *file;  // the output
        mode_t folder_mode;  // of out/
        uid_t file_owner;  // of the file there before the run
        mode_t file_mode;  // 0: none
        const char *err;
    };
    const Case cases[] = {
        {"ReadOnlyFile", "out/a.csv", 0755, kOther, 0444,
         "Failed to open file out/a.csv: Permission denied\n"},
        {"FolderNotWritable", "out/a.csv", 0555, kOther, 0,
         "Failed to open file out/b.csv: Permission denied\n"},
        {"WritableFileInAFolderNotWritable", "out/a.csv", 0555, kOther, 0666,
         "Failed to open file out/b.csv: Permission denied\n"},
        {"OtherUsersFileInASharedFolder", "out/a.csv", 01777, 0, 0666,
         "Failed to open file out/a.csv: Operation not permitted\n"},
    };
    REQUIRE_OTHER_USER_CAN_RUN();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        make_dir(dir.file("out"), 0755);
        ASSERT_EQ(chown(dir.file("out").c_str(), kOther, kOther), 0);
        if (c.file_mode != 0) {
            write_file(dir.file(c.file), "kept\n", c.file_mode);
            ASSERT_EQ(chown(dir.file(c.file).c_str(), c.file_owner, c.file_owner), 0);
        }
        if (c.folder_mode & 01000) {
            ASSERT_EQ(chown(dir.file("out").c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(dir.file("out").c_str(), c.folder_mode), 0);
        const FolderSnapshot before = snapshot(dir.path());
        ProgramResult r = split(dir.path(), {"-f", "1", "-P", "out/"}, "b,1\na,2\n", kOther);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// 6. A value never makes a path step of its own, whichever way the name is put together.
TEST(DataSafety, ValuesThatWouldBeAPathStepAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string file;  // the name the message gives
    };
    const Case cases[] = {
        {{"-f", "1", "-h", "-S", "/all.csv"}, "k,v\na,1\n..,2\n,3\n", "../all.csv"},
        {{"-f", "1", "-h", "-S", "/all.csv"}, "k,v\na,1\n,3\n", "/all.csv"},
        {{"-f", "1", "-h", "-S", "/all.csv"}, "k,v\na,1\n.,3\n", "./all.csv"},
        {{"-f", "1", "-P", "a/", "-S", ""}, "x,1\n..,2\n", "a/.."},
        {{"-f", "1", "-P", "a/", "-S", ""}, "x,1\n,2\n", "a/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1] + " with " + c.input);
        TempDir dir;
        make_dir(dir.file("work"));
        make_dir(dir.file("work/a"));
        make_dir(dir.file("work/x"));
        const FolderSnapshot before = snapshot(dir.path());
        ProgramResult r = split(dir.file("work"), c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Failed to open file " + c.file + ": Invalid argument\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // The same values inside a name are ordinary values.
    TempDir dir;
    make_dir(dir.file("a"));
    ProgramResult r = split(dir.path(), {"-f", "1", "-P", "a/"}, "..,1\n,2\n.,3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    FolderSnapshot after = snapshot(dir.path());
    EXPECT_EQ(after["a/...csv"].bytes, quoted({"..", "1"}));
    EXPECT_EQ(after["a/.csv"].bytes, quoted({"", "2"}));
    EXPECT_EQ(after["a/..csv"].bytes, quoted({".", "3"}));
}

// 5, a FIFO at an output name whose reader goes away: the run fails with the write error instead
// of dying by SIGPIPE, and the other outputs are not written.
TEST(DataSafety, ReaderLeavingAFifoFailsTheRun) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("f.csv").c_str(), 0644), 0);
    write_file(dir.file("a.csv"), "earlier\n", 0644);
    const FolderSnapshot before = snapshot(dir.path());
    std::thread reader([&] {
        FILE *in = fopen(dir.file("f.csv").c_str(), "rb");
        if (in == nullptr) return;
        char some[100];
        fread(some, 1, sizeof some, in);
        fclose(in);
    });
    ProgramResult r = split(dir.path(), {"-f", "1"}, records("a", 10) + records("f", 100000));
    reader.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write file f.csv: Broken pipe\n");
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
