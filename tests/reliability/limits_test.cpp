// The programs at the edges of what the system grants them: an address space far too small for a
// field, a handful of file descriptors, and a device that takes no more bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reliability.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- memory ----------------------------------------------------------------------------------

// Far below the one field of big.csv, well above what the programs need for anything else.
// rowsplit must hold that field; rowtally and rowlint need not.
const long kAddressSpace = 64L << 20;
const off_t kBigField = 1L << 30;

const char *const kNoMemory = "memory exhausted while increasing buffer size";

// Inputs made once for the memory cases: big.csv holds two small records and then one field of
// 1 GiB of NUL bytes, as a sparse file, so that it costs no disk space and reads at memory speed;
// small.csv is an ordinary file to show that the program goes on after it.
class AddressSpace : public testing::Test {
protected:
    void SetUp() override {
#ifdef BRINDLE_UNDER_ASAN
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start-up and "
                        "cannot run under RLIMIT_AS";
#endif
        inputs_.write("big.csv", "a,1\nb,2\nc,");
        ASSERT_EQ(truncate(inputs_.file("big.csv").c_str(), kBigField), 0);
        inputs_.write("small.csv", "x,y\n");
    }

    ProgramResult run(const Tool &tool, std::vector<std::string> args) {
        ProgramRun r = tool_run(tool, out_.path(), std::move(args));
        r.max_address_space = kAddressSpace;
        return run_program(r);
    }

    std::string big() const { return inputs_.file("big.csv"); }
    std::string small() const { return inputs_.file("small.csv"); }

    TempDir inputs_;
    TempDir out_;  // the programs' working folder, apart from the 1 GiB input
};

// Counting and checking read no field's bytes, so they hold none: a field far larger than the
// address space is counted, and checked, as any other, on one thread and on every CPU alike.
TEST_F(AddressSpace, RowtallyCountsAFieldLargerThanItsAddressSpace) {
    for (const char *jobs : {"-j1", "-j4"}) {
        ProgramResult r = run(kRowtally, {jobs, big(), small()});
        EXPECT_EQ(r.err, "") << jobs;
        EXPECT_EQ(r.out, "       3        6 " + big() + "\n       1        2 " + small() +
                             "\n       4        8 total\n")
            << jobs;
        EXPECT_EQ(r.status, 0) << jobs;
    }
}

// Standard input is read ahead into blocks that wait in memory for the threads: where the
// address space cannot hold all of them, fewer wait, and the count is the one of one thread.
TEST_F(AddressSpace, RowtallyCountsAPipeOnEveryThreadCountUnderTheLimit) {
    std::string lines;
    for (int i = 0; i < 2000000; i++) lines += "a,b\n";  // 8 MB: blocks of it fill the limit
    for (const char *jobs : {"-j1", "-j4", "-j15"}) {
        for (long limit : {kAddressSpace, 2 * kAddressSpace}) {
            ProgramRun r = tool_run(kRowtally, out_.path(), {jobs, "-"});
            r.stdin_data = lines;
            r.stdin_pipe = true;
            r.max_address_space = limit;
            ProgramResult got = run_program(r);
            EXPECT_EQ(got.out, " 2000000  4000000 -\n") << jobs << " " << limit;
            EXPECT_EQ(got.err, "") << jobs << " " << limit;
            EXPECT_EQ(got.status, 0) << jobs << " " << limit;
        }
    }
}

TEST_F(AddressSpace, RowlintChecksAFieldLargerThanItsAddressSpace) {
    for (const char *jobs : {"-j1", "-j4"}) {
        ProgramResult r = run(kRowlint, {jobs, big(), small()});
        EXPECT_EQ(r.out, big() + " well-formed\n" + small() + " well-formed\n") << jobs;
        EXPECT_EQ(r.err, "") << jobs;
        EXPECT_EQ(r.status, 0) << jobs;
    }
}

// --all reads a well-formed input once, as the plain check does: the big field is no spot.
TEST_F(AddressSpace, RowlintAllChecksAFieldLargerThanItsAddressSpace) {
    ProgramResult r = run(kRowlint, {"--all", "-e", big(), small()});
    EXPECT_EQ(r.out, big() + " well-formed\n" + small() + " well-formed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(AddressSpace, RowsplitFailsAndRemovesTheFilesItMade) {
    // a.csv, b.csv and c.csv are created before the field of c grows past the limit.
    ProgramResult r = run(kRowsplit, {"-f", "1", big()});
    EXPECT_EQ(r.err, "Error while parsing file: "s + kNoMemory + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(out_.files(), Files{});
}

TEST_F(AddressSpace, WithinTheLimitTheSameRunsSucceed) {
    // The limit alone is not what fails the runs above.
    ProgramResult tally = run(kRowtally, {small()});
    EXPECT_EQ(tally.out, "       1        2 " + small() + "\n");
    EXPECT_EQ(tally.status, 0);
    ProgramResult split = run(kRowsplit, {"-f", "1", small()});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(out_.files(), (Files{{"x.csv", quoted_line({"x", "y"})}}));
}

// A split of 1.2 million records among 500 values (22 MiB, chunked on workers) in an address
// space that one thread finishes in: every thread count must finish too, with the same files.
// The workers, the writer threads and their batches hold memory that one thread would have had;
// where what is left runs out, the run is done again on one thread.
TEST_F(AddressSpace, RowsplitOnAnyThreadsSucceedsWhereOneThreadDoes) {
    const long limit = 30000L << 10;
    std::string input = "key,n\n";
    Files expected{{"key.csv", quoted_line({"key", "n"})}};
    uint32_t seed = 20261230;
    char line[32];
    for (int i = 0; i < 1200000; i++) {
        seed = seed * 1664525u + 1013904223u;
        snprintf(line, sizeof line, "value%03u", (seed >> 8) % 500);
        const std::string key = line;
        snprintf(line, sizeof line, "%09d", i);
        input += key + "," + line + "\n";
        std::string &file = expected[key + ".csv"];
        file += quoted_line({key, line});
    }
    ASSERT_EQ(expected.size(), 501u);
    inputs_.write("many.csv", input);
    for (const char *jobs : {"-j1", "-j2", "-j4"}) {
        TempDir out;
        ProgramRun r = tool_run(kRowsplit, out.path(),
                                {jobs, "--no-sync", "-f", "1", inputs_.file("many.csv")});
        r.max_address_space = limit;
        ProgramResult result = run_program(r);
        EXPECT_EQ(result.err, "") << jobs;
        EXPECT_EQ(result.status, 0) << jobs;
        EXPECT_TRUE(out.files() == expected) << jobs << ": the files differ";
    }
}

// ---- file descriptors ------------------------------------------------------------------------

// Soft and hard limit alike, so that the program cannot raise its own way out of it.
ProgramRun descriptor_run(const TempDir &dir, std::vector<std::string> args, long limit) {
    ProgramRun run = tool_run(kRowsplit, dir.path(), std::move(args));
    run.max_open_files = limit;
    return run;
}

TEST(DescriptorLimit, ManyInterleavedValuesThroughTwelveDescriptors) {
    // 5,000 values at random over 200,000 records: nearly every record finds its file closed to
    // make room for another and must reopen it for appending.
    TempDir inputs;
    TempDir out;
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pick(0, 4999);
    std::string input = "key,n\n";
    Files expected;
    const std::string header = quoted_line({"key", "n"});
    for (int i = 0; i < 200000; i++) {
        std::string key = "v" + std::to_string(pick(rng));
        std::string n = std::to_string(i);
        input += key + "," + n + "\n";
        std::string &file = expected[key + ".csv"];
        if (file.empty()) file = header;
        file += quoted_line({key, n});
    }
    ASSERT_EQ(expected.size(), 5000u);
    inputs.write("in.csv", input);

    ProgramResult r =
        run_program(descriptor_run(out, {"-h", "-f", "1", inputs.file("in.csv")}, 12));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    Files got = out.files();
    EXPECT_EQ(got.size(), expected.size());
    // One file at a time, so that a failure names the file instead of printing megabytes.
    for (const auto &f : expected) {
        auto it = got.find(f.first);
        if (it == got.end()) {
            ADD_FAILURE() << f.first << " is missing";
            continue;
        }
        EXPECT_EQ(it->second, f.second) << f.first;
    }
}

TEST(DescriptorLimit, NoDescriptorLeftForAnyOutputFile) {
    // Standard input, output and error and the input file take the first four descriptors; the
    // output folder's, held for the whole run, the fifth.
    for (int limit : {4, 5}) {
        SCOPED_TRACE(limit);
        TempDir inputs;
        TempDir out;
        inputs.write("in.csv", "k,v\na,1\nb,2\n");
        ProgramResult r =
            run_program(descriptor_run(out, {"-h", "-f", "1", inputs.file("in.csv")}, limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Failed to open file a.csv: Too many open files\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(out.files(), Files{});
    }
}

TEST(DescriptorLimit, OneDescriptorForOutputFilesIsEnough) {
    // With a sixth descriptor the same run succeeds, each value's file closed for the next.
    TempDir inputs;
    TempDir out;
    inputs.write("in.csv", "k,v\na,1\nb,2\na,3\n");
    ProgramResult r = run_program(descriptor_run(out, {"-h", "-f", "1", inputs.file("in.csv")}, 6));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string header = quoted_line({"k", "v"});
    EXPECT_EQ(out.files(),
              (Files{{"a.csv", header + quoted_line({"a", "1"}) + quoted_line({"a", "3"})},
                     {"b.csv", header + quoted_line({"b", "2"})}}));
}

// ---- a full device ---------------------------------------------------------------------------

// Enough operands that the results fill the stdio buffer many times over, so that writes fail
// while the program still has inputs to read, not only at the final flush.
std::vector<std::string> many_operands(const std::string &path) {
    return std::vector<std::string>(2000, path);
}

TEST(FullDevice, ResultsOfTheCheckersToAFullDevice) {
    TempDir dir;
    dir.write("t.csv", "a,b\n");
    for (const Tool *tool : {&kRowtally, &kRowlint}) {
        for (bool many : {false, true}) {
            ProgramRun run =
                tool_run(*tool, dir.path(),
                         many ? many_operands("t.csv") : std::vector<std::string>{"t.csv"});
            run.stdout_path = "/dev/full";
            ProgramResult r = run_program(run);
            EXPECT_EQ(r.status, 1) << tool->name << (many ? " with many operands" : "");
            EXPECT_EQ(r.err, "write error: No space left on device\n")
                << tool->name << (many ? " with many operands" : "");
        }
    }
}

// What /dev/full is: a character device, and which one.
dev_t full_device() {
    struct stat st;
    if (lstat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    return st.st_rdev;
}

TEST(FullDevice, RowsplitFileThatIsALinkToAFullDevice) {
    // The value "full" names out/full.csv, a link to /dev/full made before the run: opening it
    // "wb" succeeds, and every byte written to it is refused. A few records are found lost only
    // when the file is closed; many fail while the run is still writing.
    const dev_t device = full_device();
    ASSERT_NE(device, 0u) << "/dev/full is not a character device here";
    for (int records : {1, 2000}) {
        SCOPED_TRACE(std::to_string(records) + " records of the value full");
        TempDir dir;
        fs::create_directory(dir.file("out"));
        fs::create_symlink("/dev/full", dir.file("out/full.csv"));
        std::string input = "a,1\n";
        for (int i = 0; i < records; i++) input += "full," + std::to_string(i) + "\n";
        input += "b,2\n";
        dir.write("in.csv", input);

        ProgramResult r =
            run_program(tool_run(kRowsplit, dir.path(), {"-P", "out/", "-f", "1", "in.csv"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Failed to write file out/full.csv: No space left on device\n");
        // a.csv and b.csv, which the run created, are gone; the link, which it did not create,
        // is left as it was, and so is the device.
        EXPECT_EQ(dir.files(), (Files{{"in.csv", input}}));
        EXPECT_TRUE(fs::is_symlink(dir.file("out/full.csv")));
        EXPECT_EQ(fs::read_symlink(dir.file("out/full.csv")), "/dev/full");
        EXPECT_EQ(full_device(), device);
    }
}

}  // namespace
