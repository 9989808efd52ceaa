// Finding the file an output name becomes, and whether the run may put a file there, in-process:
// each case builds a small tree in a fresh working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "publish/output_target.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One thing to make before a case: a folder ("d"), a file ("f"), a link ("l" with its text), a
// FIFO ("p"); with a mode and an owner where they matter.
struct Make {
    char kind;
    std::string path;
    std::string link = "";
    mode_t mode = 0755;
    uid_t owner = 0;
};

void make(const TempDir &dir, const Make &m) {
    const std::string p = dir.file(m.path);
    switch (m.kind) {
        case 'd': ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p; break;
        case 'f': dir.write(m.path, "x"); break;
        case 'l': fs::create_symlink(m.link, p); break;
        case 'p': ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p; break;
    }
    if (m.kind != 'l') {
        ASSERT_EQ(chmod(p.c_str(), m.mode), 0);
    }
    ASSERT_EQ(lchown(p.c_str(), m.owner, m.owner), 0);
}

// Runs in the case's folder, so that relative names and ".." steps can be tried.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    TempDir dir_;
    char old_[4096];
};

struct ResolveCase {
    const char *name;
    std::vector<Make> tree;
    std::string output;  // the output name
    uid_t user;  // who runs
    int error;  // 0, or the errno expected
    std::string path;  // the file it becomes
    size_t base_offset;
    bool exists;
};

void PrintTo(const ResolveCase &c, std::ostream *os) { *os << c.name; }

class Resolve : public InFolder, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolve, FindsTheFileTheNameBecomes) {
    const ResolveCase &c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "the cases set owners";
    for (const Make &m : c.tree) ASSERT_NO_FATAL_FAILURE(make(dir_, m));
    output_target t;
    int e = resolve_output_target(c.output.c_str(), c.user, &t);
    EXPECT_EQ(e, c.error) << strerror(e);
    if (e == 0 && c.error == 0) {
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.base_offset, c.base_offset);
        EXPECT_EQ(t.exists != 0, c.exists);
    }
    free_output_target(&t);
}

const uid_t kOther = 65534;

const ResolveCase kResolves[] = {
    {"NewFile", {}, "a.csv", 0, 0, "a.csv", 0, false},
    {"ExistingFile", {{'f', "a.csv"}}, "a.csv", 0, 0, "a.csv", 0, true},
    {"InAFolder", {{'d', "o"}}, "o/a.csv", 0, 0, "o/a.csv", 2, false},
    {"DotStepsAreWalked", {{'d', "o"}}, "./o/../o/./a.csv", 0, 0, "o/a.csv", 2, false},
    {"MissingFolder", {}, "o/a.csv", 0, ENOENT, "", 0, false},
    {"FileAsFolder", {{'f', "o"}}, "o/a.csv", 0, ENOTDIR, "", 0, false},
    {"EndsWithASlash", {{'d', "o"}}, "o/", 0, EISDIR, "", 0, false},
    {"EndsWithDots", {{'d', "o"}}, "o/..", 0, EISDIR, "", 0, false},
    {"EmptyName", {}, "", 0, ENOENT, "", 0, false},
    {"LinkToAFile", {{'f', "t.txt"}, {'l', "a.csv", "t.txt"}}, "a.csv", 0, 0, "t.txt", 0, true},
    {"DanglingLink",
     {{'d', "e"}, {'l', "a.csv", "e/new.txt"}},
     "a.csv",
     0,
     0,
     "e/new.txt",
     2,
     false},
    {"RelativeLinkInAFolder",
     {{'d', "o"}, {'d', "e"}, {'f', "e/t.txt"}, {'l', "o/a.csv", "../e/t.txt"}},
     "o/a.csv",
     0,
     0,
     "e/t.txt",
     2,
     true},
    {"LinkToALinkToAFile", {{'f', "c"}, {'l', "b", "c"}, {'l', "a", "b"}}, "a", 0, 0, "c", 0, true},
    {"LinkedFolder", {{'d', "real"}, {'l', "o", "real"}}, "o/a.csv", 0, 0, "real/a.csv", 5, false},
    {"LinkToAFolderEndingInASlash",
     {{'d', "real"}, {'l', "a.csv", "real/"}},
     "a.csv",
     0,
     EISDIR,
     "",
     0,
     false},
    {"LinkLoop", {{'l', "a", "b"}, {'l', "b", "a"}}, "a", 0, ELOOP, "", 0, false},
    {"AbsoluteLink", {{'l', "a.csv", "/dev/null"}}, "a.csv", 0, 0, "/dev/null", 5, true},
    // In a sticky world-writable folder a link is followed only when it is the runner's or the
    // folder owner's.
    {"PlantedLinkIsRefused",
     {{'d', "s", "", 01777}, {'l', "s/a.csv", "../t", 0, 4321}},
     "s/a.csv",
     kOther,
     EACCES,
     "",
     0,
     false},
    {"OthersLinkIsRefused",
     {{'d', "s", "", 01777}, {'l', "s/a.csv", "../t", 0, kOther}},
     "s/a.csv",
     0,
     EACCES,
     "",
     0,
     false},
    {"OwnLinkIsFollowed",
     {{'d', "s", "", 01777}, {'l', "s/a.csv", "../t", 0, kOther}},
     "s/a.csv",
     kOther,
     0,
     "t",
     0,
     false},
    {"FolderOwnersLinkIsFollowed",
     {{'d', "s", "", 01777, kOther}, {'l', "s/a.csv", "../t", 0, kOther}},
     "s/a.csv",
     0,
     0,
     "t",
     0,
     false},
    {"LinkAsAFolderStepIsRefusedToo",
     {{'d', "s", "", 01777}, {'d', "real"}, {'l', "s/o", "../real", 0, kOther}},
     "s/o/a.csv",
     0,
     EACCES,
     "",
     0,
     false},
    {"NotStickyIsNotShared",
     {{'d', "s", "", 0777}, {'l', "s/a.csv", "../t", 0, kOther}},
     "s/a.csv",
     0,
     0,
     "t",
     0,
     false},
    {"NotWorldWritableIsNotShared",
     {{'d', "s", "", 01775}, {'l', "s/a.csv", "../t", 0, kOther}},
     "s/a.csv",
     0,
     0,
     "t",
     0,
     false},
};
INSTANTIATE_TEST_SUITE_P(OutputTarget, Resolve, ::testing::ValuesIn(kResolves),
                         [](const auto &info) { return std::string(info.param.name); });

struct WritableCase {
    const char *name;
    std::vector<Make> tree;
    sticky_rules rules;
    int error;
};

void PrintTo(const WritableCase &c, std::ostream *os) { *os << c.name; }

class Writable : public InFolder, public ::testing::WithParamInterface<WritableCase> {};

TEST_P(Writable, KnowsWhatTheRunMayReplace) {
    const WritableCase &c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "the cases set owners";
    for (const Make &m : c.tree) ASSERT_NO_FATAL_FAILURE(make(dir_, m));
    output_target t;
    ASSERT_EQ(resolve_output_target("s/a", c.rules.user, &t), 0);
    EXPECT_EQ(check_target_writable(&t, &c.rules), c.error);
    free_output_target(&t);
}

const Make kShared = {'d', "s", "", 01777};
const Make kGroupShared = {'d', "s", "", 01770};

const WritableCase kWritables[] = {
    {"Missing", {{'d', "s"}}, {0, 1, 1}, 0},
    {"Folder", {{'d', "s"}, {'d', "s/a"}}, {0, 0, 0}, EISDIR},
    {"OwnFile", {{'d', "s"}, {'f', "s/a", "", 0644}}, {0, 0, 0}, 0},
    {"OthersFileWithProtectedRegular",
     {kShared, {'f', "s/a", "", 0666, kOther}},
     {0, 1, 0},
     EACCES},
    {"OthersFileWithoutIt", {kShared, {'f', "s/a", "", 0666, kOther}}, {0, 0, 0}, 0},
    {"OthersFileGroupSharedNeedsTwo", {kGroupShared, {'f', "s/a", "", 0666, kOther}}, {0, 1, 0}, 0},
    {"OthersFileGroupSharedWithTwo",
     {kGroupShared, {'f', "s/a", "", 0666, kOther}},
     {0, 2, 0},
     EACCES},
    {"FolderOwnersFile",
     {{'d', "s", "", 01777, kOther}, {'f', "s/a", "", 0666, kOther}},
     {0, 2, 2},
     0},
    // Replacing means renaming over it, which the sticky bit allows only its owner, the folder's
    // owner and root.
    {"ThirdUserMayNotReplace", {kShared, {'f', "s/a", "", 0666}}, {kOther, 0, 0}, EPERM},
    {"OthersFifoWithProtectedFifos", {kShared, {'p', "s/a", "", 0666, kOther}}, {0, 0, 1}, EACCES},
    {"OthersFifoWithoutIt", {kShared, {'p', "s/a", "", 0666, kOther}}, {0, 1, 0}, 0},
};
INSTANTIATE_TEST_SUITE_P(OutputTarget, Writable, ::testing::ValuesIn(kWritables),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// With every descriptor taken the settings cannot be read, and must not be taken for 0 (which
// would let through what the kernel refuses): they stay unread until a descriptor is free.
TEST(OutputTarget, SettingsUnreadForLackOfADescriptorStayUnread) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int open_now = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        open_now += !e.path().empty();
    struct rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(open_now + 4);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> taken;  // every descriptor still free under the limit
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    sticky_rules rules = current_sticky_rules();
    const int refused = read_sticky_settings(&rules);
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(refused, EMFILE);
    EXPECT_EQ(rules.protected_regular, -1);
    EXPECT_EQ(rules.protected_fifos, -1);

    EXPECT_EQ(read_sticky_settings(&rules), 0);
    EXPECT_GE(rules.protected_regular, 0);
    EXPECT_GE(rules.protected_fifos, 0);
}
