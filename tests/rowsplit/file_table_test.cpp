// The output file table in-process, in a fresh working folder per case: temporary files that
// become the outputs only when the run is published, the refusals, the batches and the
// descriptor budget.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/file_creation.h"
#include "publish/file_table.h"
#include "publish/publishing.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class FileTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        init_file_table(&t_, "", ".csv", 64u << 20, nullptr);
    }
    void TearDown() override {
        free_file_table(&t_);
        ASSERT_EQ(chdir(old_), 0);
    }
    split_status create(const std::string &value, const std::string &header = "") {
        return create_file(&t_, value.data(), value.size(), header.data(), header.size());
    }
    void write(size_t entry, const std::string &lines) {
        ASSERT_EQ(write_lines(&t_, entry, lines.data(), lines.size()).code, SPLIT_OK);
    }
    void finish() {
        ASSERT_EQ(close_all_files(&t_).code, SPLIT_OK);
        ASSERT_EQ(publish_files(&t_).code, SPLIT_OK);
    }
    // Regular files, hidden ones included, with their bytes.
    Files files() const { return dir_.files(); }
    std::string temp_of(const std::string &name) const {
        return "." + name + ".rowsplit-" + std::string(t_.token);
    }

    TempDir dir_;
    file_table t_;
    char old_[4096];
};

TEST_F(FileTable, OutputsAppearOnlyWhenPublished) {
    dir_.write("b.csv", "earlier\n");
    ASSERT_EQ(create("a", "h\n").code, SPLIT_OK);
    ASSERT_EQ(create("b", "h\n").code, SPLIT_OK);
    write(0, "a1\n");
    write(1, "b1\n");
    write(0, "a2\n");
    ASSERT_EQ(close_all_files(&t_).code, SPLIT_OK);
    EXPECT_EQ(files(), (Files{{"b.csv", "earlier\n"},
                              {temp_of("a.csv"), "h\na1\na2\n"},
                              {temp_of("b.csv"), "h\nb1\n"}}));
    ASSERT_EQ(publish_files(&t_).code, SPLIT_OK);
    EXPECT_EQ(t_.call_remove_files, 0);
    EXPECT_EQ(files(), (Files{{"a.csv", "h\na1\na2\n"}, {"b.csv", "h\nb1\n"}}));
}

TEST_F(FileTable, RemovingLeavesWhatWasThere) {
    dir_.write("a.csv", "earlier\n");
    ASSERT_EQ(create("a").code, SPLIT_OK);
    ASSERT_EQ(create("b").code, SPLIT_OK);
    write(0, std::string(100000, 'x'));  // some of it reaches the temporary file
    remove_files(&t_);
    EXPECT_EQ(files(), (Files{{"a.csv", "earlier\n"}}));
}

// Each case makes a tree, creates the values in turn and expects the last creation to fail.
struct RefusalCase {
    const char *name;
    std::vector<std::string> folders, files;
    std::vector<std::pair<std::string, std::string>> links;  // name, text
    std::vector<std::string> values;
    const char *prefix, *suffix;
    split_code code;
    std::string message_name, message_other;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refusal : public FileTable, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, RefusesAndChangesNothing) {
    const RefusalCase &c = GetParam();
    for (const auto &d : c.folders) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const auto &f : c.files) dir_.write(f, "there before\n");
    for (const auto &l : c.links) fs::create_symlink(l.second, l.first);
    Files before = files();
    init_file_table(&t_, c.prefix, c.suffix, 64u << 20, nullptr);
    int input = open("in.csv", O_RDONLY);
    if (input >= 0) {
        set_input_identity(&t_, input);
        close(input);
    }
    split_status s = split_ok();
    for (const auto &v : c.values) {
        s = create(v);
        if (s.code != SPLIT_OK) break;
    }
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.name ? s.name : "", c.message_name);
    EXPECT_EQ(s.other ? s.other : "", c.message_other);
    remove_files(&t_);
    EXPECT_EQ(files(), before);
    for (const auto &l : c.links) EXPECT_TRUE(fs::is_symlink(l.first)) << l.first;
}

const RefusalCase kRefusals[] = {
    {"Slash", {}, {}, {}, {"a", "a/b"}, "", ".csv", SPLIT_OPEN_FAILED, "a/b.csv", ""},
    {"Backslash", {}, {}, {}, {"a\\b"}, "", ".csv", SPLIT_OPEN_FAILED, "a\\b.csv", ""},
    {"DotsBeforeASlashSuffix",
     {"a"},
     {},
     {},
     {"a", ".."},
     "",
     "/all.csv",
     SPLIT_OPEN_FAILED,
     "../all.csv",
     ""},
    {"EmptyBeforeASlashSuffix",
     {"a"},
     {},
     {},
     {"a", ""},
     "",
     "/all.csv",
     SPLIT_OPEN_FAILED,
     "/all.csv",
     ""},
    {"MissingFolder", {}, {}, {}, {"a"}, "out/", ".csv", SPLIT_OPEN_FAILED, "out/a.csv", ""},
    {"Folder", {"a.csv"}, {}, {}, {"a"}, "", ".csv", SPLIT_OPEN_FAILED, "a.csv", ""},
    {"TheInput", {}, {"in.csv"}, {}, {"x", "in"}, "", ".csv", SPLIT_INPUT_OVERWRITE, "in.csv", ""},
    {"TheInputThroughALink",
     {},
     {"in.csv"},
     {{"x.csv", "in.csv"}},
     {"x"},
     "",
     ".csv",
     SPLIT_INPUT_OVERWRITE,
     "x.csv",
     ""},
    {"LinkToAnotherValuesNewFile",
     {},
     {},
     {{"b.csv", "a.csv"}},
     {"a", "b"},
     "",
     ".csv",
     SPLIT_TWO_VALUES,
     "b.csv",
     "a.csv"},
    {"LinkToAnotherValuesFile",
     {},
     {"a.csv"},
     {{"b.csv", "a.csv"}},
     {"a", "b"},
     "",
     ".csv",
     SPLIT_TWO_VALUES,
     "b.csv",
     "a.csv"},
    {"TwoLinksToOneNewFile",
     {"e"},
     {},
     {{"a.csv", "e/t"}, {"b.csv", "./e/../e/t"}},
     {"a", "b"},
     "",
     ".csv",
     SPLIT_TWO_VALUES,
     "b.csv",
     "a.csv"},
};
INSTANTIATE_TEST_SUITE_P(FileTable, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileTable, HardLinksAreOneFile) {
    dir_.write("a.csv", "one file\n");
    ASSERT_EQ(link("a.csv", "b.csv"), 0);
    ASSERT_EQ(create("a").code, SPLIT_OK);
    split_status s = create("b");
    EXPECT_EQ(s.code, SPLIT_TWO_VALUES);
    EXPECT_STREQ(s.other, "a.csv");
}

TEST_F(FileTable, AStopAsksBeforeAnythingIsCreated) {
    init_file_table(&t_, "", ".csv", 64u << 20, [] { return true; });
    EXPECT_EQ(create("a").code, SPLIT_STOPPED);
    EXPECT_EQ(files(), Files{});
}

// A foreign file at the temporary name is stepped around and left alone.
TEST_F(FileTable, TakenTemporaryNameIsSteppedAround) {
    dir_.write(temp_of("a.csv"), "not ours\n");
    ASSERT_EQ(create("a").code, SPLIT_OK);
    write(0, "a1\n");
    finish();
    EXPECT_EQ(files(), (Files{{temp_of("a.csv"), "not ours\n"}, {"a.csv", "a1\n"}}));
}

// Names near the longest a folder takes: the temporary names are shortened, and two names that
// differ only in case are still two files where the file system tells case apart.
TEST_F(FileTable, LongNames) {
    const std::string head(240, 'v');
    ASSERT_EQ(create(head + "Tail").code, SPLIT_OK);
    ASSERT_EQ(create(head + "TAIL").code, SPLIT_OK);
    write(0, "1\n");
    write(1, "2\n");
    finish();
    EXPECT_EQ(files(), (Files{{head + "Tail.csv", "1\n"}, {head + "TAIL.csv", "2\n"}}));
    // One byte over the limit fails as opening it would have.
    EXPECT_EQ(create(std::string(252, 'w')).code, SPLIT_OPEN_FAILED);
}

// A name is limited per step, not by the temporary name's longer path: an output whose path
// is a few bytes under PATH_MAX, in a folder deep down, is written and published.
TEST_F(FileTable, PathsNearTheLimitAreWritten) {
    std::string folder;
    const std::string step(200, 'd');
    while (folder.size() + step.size() + 1 < PATH_MAX - 30) {
        folder += step + "/";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    }
    const std::string value = std::string(PATH_MAX - 10 - folder.size(), 'v');
    ASSERT_LT(folder.size() + value.size() + 4, static_cast<size_t>(PATH_MAX));
    free_file_table(&t_);
    init_file_table(&t_, folder.c_str(), ".csv", 64u << 20, nullptr);
    ASSERT_EQ(create(value).code, SPLIT_OK);
    write(0, "deep\n");
    finish();
    // Read by the relative name: the folder's absolute path is past the limit.
    const std::string name = folder + value + ".csv";
    std::string bytes;
    if (FILE *f = fopen(name.c_str(), "rb")) {
        char b[16];
        bytes.assign(b, fread(b, 1, sizeof b, f));
        fclose(f);
    }
    EXPECT_EQ(bytes, "deep\n");
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    size_t entries = 0;
    while (struct dirent *e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1u);  // and no temporary file beside it
    // The temporary folder's own cleanup goes by absolute paths; rm goes step by step.
    ASSERT_EQ(std::system(("rm -rf " + step).c_str()), 0);
}

// On a file system that folds case, "Oslo.csv" and "oslo.csv" are one file, and so are the
// temporary names made from them. A hard link made at the second temporary name stands in for
// that folding here: the second value must be refused, naming both files.
TEST_F(FileTable, NamesThatFoldTogetherAreOneFile) {
    ASSERT_EQ(create("Oslo").code, SPLIT_OK);
    ASSERT_EQ(link(temp_of("Oslo.csv").c_str(), temp_of("oslo.csv").c_str()), 0);
    split_status s = create("oslo");
    EXPECT_EQ(s.code, SPLIT_TWO_VALUES);
    EXPECT_STREQ(s.name, "oslo.csv");
    EXPECT_STREQ(s.other, "Oslo.csv");
}

// The same for names long enough that the temporary names are shortened: two steps that differ
// in case after the kept part get one temporary name, and only a folder that folds case (here: in
// which the name's "rowsplit" in capitals leads to the same file) makes them one file.
TEST_F(FileTable, LongNamesThatFoldTogetherAreOneFile) {
    const std::string head(240, 'v');
    ASSERT_EQ(create(head + "Tail").code, SPLIT_OK);
    const std::string temp = t_.file_array[0].temp_name;
    std::string upper = temp;
    const size_t word = upper.rfind(".rowsplit-") + 1;
    for (size_t i = word; i < word + 8; i++) upper[i] = static_cast<char>(toupper(upper[i]));
    ASSERT_EQ(link(temp.c_str(), upper.c_str()), 0);
    split_status s = create(head + "TAIL");
    EXPECT_EQ(s.code, SPLIT_TWO_VALUES);
    EXPECT_EQ(std::string(s.other), head + "Tail.csv");
}

// Far more values than descriptors, batches bounded to a few bytes: every file holds exactly its
// lines in order, and no file was reopened as another.
TEST_F(FileTable, DescriptorBudgetAndTinyBatches) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int open_now = 0;
    for (auto &e : fs::directory_iterator("/proc/self/fd")) open_now += e.path().empty() ? 0 : 1;
    struct rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(open_now + 4);
    init_file_table(&t_, "", ".csv", 100, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    Files expected;
    std::map<std::string, size_t> entry_of;  // entries are numbered in the order values came
    bool ok = true;
    for (int i = 0; i < 300 && ok; i++) {
        const std::string value = "v" + std::to_string((i * 7) % 40);
        const std::string line = value + "," + std::to_string(i) + "\n";
        if (entry_of.count(value) == 0) {
            ok = create(value, "h\n").code == SPLIT_OK;
            entry_of[value] = entry_of.size();
            expected[value + ".csv"] = "h\n";
        }
        ok = ok && write_lines(&t_, entry_of[value], line.data(), line.size()).code == SPLIT_OK;
        expected[value + ".csv"] += line;
    }
    ok = ok && close_all_files(&t_).code == SPLIT_OK;
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(ok);
    ASSERT_EQ(publish_files(&t_).code, SPLIT_OK);
    EXPECT_EQ(files(), expected);
}

// Another thread of the process (the C library's allocator, say) may take the descriptor given
// back before the open is tried again: the table gives back another, until none of its own is
// left open, and only then does the open fail.
TEST_F(FileTable, DescriptorTakenByAnotherThreadMeanwhile) {
    for (const char *v : {"a", "b", "c"}) ASSERT_EQ(create(v, "h\n").code, SPLIT_OK);
    int refusals = 2;
    split_status s = open_with_budget(&t_, [&] { return refusals-- > 0 ? EMFILE : 0; });
    EXPECT_EQ(s.code, SPLIT_OK);
    int still_open = 0;
    for (size_t i = 0; i < t_.file_array_size; i++) still_open += t_.file_array[i].fd >= 0;
    EXPECT_EQ(still_open, 1);

    int tries = 0;
    s = open_with_budget(&t_, [&] { return ++tries, EMFILE; });
    EXPECT_EQ(s.code, SPLIT_OPEN_FAILED);
    EXPECT_EQ(s.error, EMFILE);
    EXPECT_EQ(tries, 2) << "one open with the last file of the table still open, one without";

    write(0, "a1\n");
    finish();
    EXPECT_EQ(files(), (Files{{"a.csv", "h\na1\n"}, {"b.csv", "h\n"}, {"c.csv", "h\n"}}));
}

// A rename that fails while publishing puts back every file already replaced and removes every
// file already created: the folder holds what it held before, the old files' inodes included.
TEST_F(FileTable, FailedPublishChangesNothing) {
    dir_.write("a.csv", "earlier a\n");
    dir_.write("d.csv", "earlier d\n");
    struct stat a_before;
    ASSERT_EQ(stat("a.csv", &a_before), 0);
    for (const char *v : {"a", "b", "c", "d"}) ASSERT_EQ(create(v).code, SPLIT_OK);
    for (size_t i = 0; i < 4; i++) write(i, "new\n");
    ASSERT_EQ(close_all_files(&t_).code, SPLIT_OK);
    // Something takes c's place in the meantime that a rename cannot replace.
    ASSERT_EQ(mkdir("c.csv", 0755), 0);
    dir_.write("c.csv/inside", "x\n");
    split_status s = publish_files(&t_);
    EXPECT_EQ(s.code, SPLIT_WRITE_FAILED);
    EXPECT_EQ(s.error, EISDIR);
    EXPECT_STREQ(s.name, "c.csv");
    remove_files(&t_);
    EXPECT_EQ(files(),
              (Files{{"a.csv", "earlier a\n"}, {"c.csv/inside", "x\n"}, {"d.csv", "earlier d\n"}}));
    struct stat a_after;
    ASSERT_EQ(stat("a.csv", &a_after), 0);
    EXPECT_EQ(a_after.st_ino, a_before.st_ino);
    EXPECT_EQ(a_after.st_nlink, 1u);
}

// A rename that fails after others succeeded (here: the temporary file taken away) also rolls
// back, and on success no kept file is left.
TEST_F(FileTable, RenameFailureAfterOthersRollsBackAndSuccessKeepsNothing) {
    dir_.write("a.csv", "earlier a\n");
    for (const char *v : {"a", "b"}) ASSERT_EQ(create(v).code, SPLIT_OK);
    write(0, "new a\n");
    write(1, "new b\n");
    ASSERT_EQ(close_all_files(&t_).code, SPLIT_OK);
    ASSERT_EQ(unlink(temp_of("b.csv").c_str()), 0);
    split_status s = publish_files(&t_);
    EXPECT_EQ(s.code, SPLIT_WRITE_FAILED);
    EXPECT_EQ(s.error, ENOENT);
    remove_files(&t_);
    EXPECT_EQ(files(), (Files{{"a.csv", "earlier a\n"}}));

    free_file_table(&t_);
    init_file_table(&t_, "", ".csv", 64u << 20, nullptr);
    for (const char *v : {"a", "b"}) ASSERT_EQ(create(v).code, SPLIT_OK);
    write(0, "new a\n");
    finish();
    EXPECT_EQ(files(), (Files{{"a.csv", "new a\n"}, {"b.csv", ""}}));
}

TEST_F(FileTable, WriteFailureOfADirectOutputIsReportedAtItsClose) {
    fs::create_symlink("/dev/full", "full.csv");
    ASSERT_EQ(create("full").code, SPLIT_OK);
    write(0, "lost\n");
    split_status s = close_all_files(&t_);
    EXPECT_EQ(s.code, SPLIT_WRITE_FAILED);
    EXPECT_EQ(s.error, ENOSPC);
    EXPECT_STREQ(s.name, "full.csv");
}

// A temporary file swapped for another while its descriptor was given back is not written to.
TEST_F(FileTable, SwappedTemporaryFileIsNotReopened) {
    ASSERT_EQ(create("a").code, SPLIT_OK);
    ASSERT_EQ(create("b").code, SPLIT_OK);
    bool closed = false;
    ASSERT_EQ(close_one_file(&t_, &closed).code, SPLIT_OK);
    ASSERT_TRUE(closed);
    dir_.write("other", "someone else's\n");
    ASSERT_EQ(rename("other", temp_of("a.csv").c_str()), 0);
    write(0, "a1\n");
    split_status s = close_all_files(&t_);
    EXPECT_EQ(s.code, SPLIT_OPEN_FAILED);
    remove_files(&t_);
    EXPECT_EQ(files(), (Files{{temp_of("a.csv"), "someone else's\n"}}));
}

}  // namespace
