// Compressed inputs through all three programs, named or on standard input: every format and
// shape gives what the plain file gives, and a damaged stream is reported with the file and the
// reason, gets no count and no verdict, and leaves no file of rowsplit behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reliability.h"
#include "temp_dir.h"

namespace {

// Records with quoted fields, some holding line breaks and delimiters, over several of the
// programs' read blocks; a value field of a few cities for rowsplit.
std::string plain_records() {
    std::string s = "id,city,note\n";
    const char *cities[] = {"Oslo", "Rome", "Kyiv", "Lyon"};
    for (int i = 0; i < 20000; i++) {
        s += std::to_string(i) + "," + cities[i % 4] + ",";
        s +=
            i % 7 == 0 ? "\"two\nlines, quoted\"\n" : "plain note " + std::to_string(i * 31) + "\n";
    }
    return s;
}

// name: the file's name; command: makes it from plain.csv in the folder.
struct Shape {
    const char *name;
    const char *command;
};
const Shape kShapes[] = {
    {"data.csv.gz", "gzip -c plain.csv"},
    {"data.bgz", "bgzip -c plain.csv"},
    {"data.csv.zst", "zstd -q -c plain.csv"},
    {"data.pzst", "pzstd -q -p 2 -c plain.csv"},
    {"data.xz", "xz -0 -c plain.csv"},
    // No suffix at all: the first bytes tell.
    {"data", "bzip2 -c plain.csv"},
};

class CompressedInput : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        dir.write("plain.csv", plain_records());
        for (const Shape &s : kShapes) {
            std::string command = "cd '" + dir.path() + "' && " + s.command + " > " + s.name;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    ProgramResult run(const Tool &tool, std::vector<std::string> args, const std::string &in = "") {
        ProgramRun r = tool_run(tool, dir.path(), std::move(args));
        r.stdin_data = in;
        return run_program(r);
    }
};

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST_F(CompressedInput, EveryProgramSeesThePlainBytes) {
    const ProgramResult tally = run(kRowtally, {"plain.csv"});
    const ProgramResult lint = run(kRowlint, {"plain.csv"});
    const ProgramResult counts = run(kRowsplit, {"-c", "-f", "2", "plain.csv"});
    const ProgramResult piped_tally = run(kRowtally, {}, dir.read("plain.csv"));
    ASSERT_EQ(tally.status, 0);
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(s.name);
        const std::string packed = dir.read(s.name);
        EXPECT_EQ(run(kRowtally, {s.name}).out, replaced(tally.out, "plain.csv", s.name));
        EXPECT_EQ(run(kRowtally, {}, packed).out, piped_tally.out);
        EXPECT_EQ(run(kRowlint, {s.name}).out, replaced(lint.out, "plain.csv", s.name));
        EXPECT_EQ(run(kRowlint, {}, packed).out, "data is well-formed\n");
        EXPECT_EQ(run(kRowsplit, {"-c", "-f", "2", s.name}).out, counts.out);
        EXPECT_EQ(run(kRowsplit, {"-c", "-f", "2"}, packed).out, counts.out);
    }
}

TEST_F(CompressedInput, SplitFilesAreThoseOfThePlainFile) {
    ASSERT_EQ(run(kRowsplit, {"-f", "2", "-h", "-P", "plain_", "plain.csv"}).status, 0);
    ASSERT_EQ(run(kRowsplit, {"-f", "2", "-h", "-P", "gz_", "data.csv.gz"}).status, 0);
    ASSERT_EQ(run(kRowsplit, {"-f", "2", "-h", "-P", "zst_"}, dir.read("data.csv.zst")).status, 0);
    for (const char *city : {"Oslo", "Rome", "Kyiv", "Lyon"}) {
        SCOPED_TRACE(city);
        std::string want = dir.read(std::string("plain_") + city + ".csv");
        EXPECT_EQ(dir.read(std::string("gz_") + city + ".csv"), want);
        EXPECT_EQ(dir.read(std::string("zst_") + city + ".csv"), want);
    }
}

// rowlint -a and --json read compressed inputs decoded too, and count a byte-order mark's bytes
// in their positions, whether it came in a plain file or a compressed one.
TEST_F(CompressedInput, EverySpotIsFoundInTheDecodedBytes) {
    dir.write("spots.csv", "\xEF\xBB\xBF\"a\",b\"x\nc\"d,e\n" + plain_records());
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && gzip -c spots.csv > spots.gz").c_str()), 0);
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{"-a"}, std::vector<std::string>{"--json"}}) {
        SCOPED_TRACE(mode[0]);
        std::vector<std::string> plain_args = mode, packed_args = mode;
        plain_args.push_back("spots.csv");
        packed_args.push_back("spots.gz");
        ProgramResult plain = run(kRowlint, plain_args);
        EXPECT_NE(plain.out.find(mode[0] == "-a" ? "byte 9 (line 1" : "\"byte\":9,"),
                  std::string::npos)
            << plain.out;
        EXPECT_EQ(run(kRowlint, packed_args).out, replaced(plain.out, "spots.csv", "spots.gz"));
        EXPECT_EQ(run(kRowlint, mode, dir.read("spots.gz")).out,
                  run(kRowlint, mode, dir.read("spots.csv")).out);
    }
    std::string gz = dir.read("spots.gz");
    ProgramResult cut = run(kRowlint, {"-a", "-e"}, gz.substr(0, gz.size() / 2));
    EXPECT_NE(cut.out.find("stdin: compressed data ends early\n"), std::string::npos) << cut.out;
    EXPECT_EQ(cut.status, 2);
}

// 256 MiB of short records in a few hundred kilobytes, as one zstd frame and as pzstd's frames of
// 8 MiB decoded on workers: read under an address space of half the decoded size.
TEST(CompressedBomb, MemoryStaysBoundedWhateverTheRatio) {
#ifdef BRINDLE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start-up and "
                    "cannot run under RLIMIT_AS";
#endif
    TempDir dir;
    const std::string block = [] {
        std::string b;
        for (int i = 0; i < (1 << 18); i++) b += "a,b\n";
        return b;
    }();
    const long blocks = 256;  // of 1 MiB
    for (const char *command : {"zstd -q -1 -T2 > bomb.zst", "pzstd -q -1 -p 2 > bomb.pzst"}) {
        FILE *to = popen(("cd '" + dir.path() + "' && " + command).c_str(), "w");
        ASSERT_NE(to, nullptr);
        for (long i = 0; i < blocks; i++) fwrite(block.data(), 1, block.size(), to);
        ASSERT_EQ(pclose(to), 0) << command;
    }
    const std::string records = std::to_string(blocks << 18);
    for (const char *name : {"bomb.zst", "bomb.pzst"}) {
        SCOPED_TRACE(name);
        // One thread: on every core the library's stream reading alone reserves more than this
        // address space (its read-ahead blocks and threads), compressed or not; and on these
        // records of four bytes its stream reading at -j 2 takes seconds where -j 1 takes 0.3.
        ProgramRun r = tool_run(kRowtally, dir.path(), {"-j", "1", name});
        r.max_address_space = 128L << 20;
        ProgramResult got = run_program(r);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_NE(got.out.find(records), std::string::npos) << got.out;
    }
}

TEST_F(CompressedInput, DamagedStreamsAreReportedAndGetNoResult) {
    std::string gz = dir.read("data.csv.gz");
    dir.write("cut.gz", gz.substr(0, gz.size() / 2));
    std::string zst = dir.read("data.csv.zst");
    zst[zst.size() / 2] ^= 0x40;
    dir.write("flipped.zst", zst);
    const char *cut_reason = "cut.gz: compressed data ends early";

    // rowtally: no count line for it, the others counted, the file and the reason on stderr.
    ProgramResult tally = run(kRowtally, {"cut.gz", "plain.csv"});
    EXPECT_EQ(tally.out.find("cut.gz"), std::string::npos) << tally.out;
    EXPECT_NE(tally.out.find("plain.csv"), std::string::npos);
    EXPECT_NE(tally.err.find(std::string("Error reading file ") + cut_reason), std::string::npos)
        << tally.err;
    ProgramResult flipped = run(kRowtally, {"flipped.zst"});
    EXPECT_EQ(flipped.out.find("flipped.zst"), std::string::npos) << flipped.out;
    EXPECT_NE(flipped.err.find("flipped.zst: compressed data"), std::string::npos) << flipped.err;

    // rowlint: a result line that says so, never "well-formed", and on to the next input.
    ProgramResult lint = run(kRowlint, {"cut.gz", "flipped.zst", "plain.csv"});
    EXPECT_NE(lint.out.find(std::string(cut_reason) + "\n"), std::string::npos) << lint.out;
    EXPECT_NE(lint.out.find("flipped.zst: compressed data"), std::string::npos) << lint.out;
    EXPECT_EQ(lint.out.find("cut.gz well-formed"), std::string::npos);
    EXPECT_NE(lint.out.find("plain.csv well-formed"), std::string::npos);
    ProgramResult piped = run(kRowlint, {}, gz.substr(0, gz.size() / 2));
    EXPECT_EQ(piped.out, "stdin: compressed data ends early\n");

    // rowsplit: status 1, the reason, and nothing new in the folder.
    std::map<std::string, std::string> before = dir.files();
    ProgramResult split = run(kRowsplit, {"-f", "2", "-P", "out_", "cut.gz"});
    EXPECT_EQ(split.status, 1);
    EXPECT_NE(split.err.find(cut_reason), std::string::npos) << split.err;
    EXPECT_EQ(dir.files(), before);
    ProgramResult split_piped = run(kRowsplit, {"-f", "2", "-P", "out_"}, zst);
    EXPECT_EQ(split_piped.status, 1);
    EXPECT_NE(split_piped.err.find("standard input: compressed data"), std::string::npos);
    EXPECT_EQ(dir.files(), before);
}

}  // namespace
