// The programs where the system grants less: a peak resident set that does not grow with the
// input, and address-space limits under which only some worker threads, or none, can start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hard_inputs.h"
#include "run_program.h"
#include "sanitizers.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Peak resident set in KiB of one run of `argv`, its output thrown away.
long peak_kib(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A file of `block` written `times` over; its path.
std::string write_repeated(const TempDir &dir, const char *name, const std::string &block,
                           int times) {
    std::string path = dir.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int i = 0; i < times && fd >= 0; i++)
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    close(fd);
    return path;
}

// 1 GiB of mixed records (quoted commas and line feeds, doubled quotes, CR LF), one 1 MiB block
// written over and over.
std::string write_big(const TempDir &dir) {
    HardInputs gen(7);
    std::string block;
    while (block.size() < (1u << 20)) {
        block += "k" + std::to_string(gen.below(50)) + ",\"text, with \"\"quotes\"\"\",";
        block += gen.chance(0.3) ? "\"two\nlines\"" : "plain";
        block += gen.chance(0.2) ? "\r\n" : "\n";
    }
    return write_repeated(dir, "big.csv", block, 1024);
}

// 64 MiB of records without a quote byte. Every chunk but the first is one long quoted field
// to the guess that a quoted field is open at its start.
std::string write_unquoted(const TempDir &dir) {
    std::string block;
    for (unsigned i = 0; block.size() < (1u << 20); i++)
        block += "k" + std::to_string(i % 50) + "," + std::to_string(i) + ",plain text\n";
    return write_repeated(dir, "unquoted.csv", block, 64);
}

// The 1 GiB input, an unquoted one and a 1 KB one, made once for the memory cases.
class Memory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (kUnderSanitizer) return;
        dir_ = new TempDir;
        // Some machines have little disk to spare; the input takes 1 GiB of it, and rowsplit's
        // output as much again.
        struct statvfs fs;
        if (statvfs(dir_->path().c_str(), &fs) == 0 &&
            static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (3ull << 30))
            return;
        dir_->write("small.csv", std::string(1000, 'x') + "\n");
        std::string records;
        while (records.size() < 1000) records += "k1,\"text\",plain\n";
        dir_->write("small-records.csv", records);
        big_ = new std::string(write_big(*dir_));
        unquoted_ = new std::string(write_unquoted(*dir_));
    }
    static void TearDownTestSuite() {
        delete unquoted_;
        unquoted_ = nullptr;
        delete big_;
        delete dir_;
        big_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the program's";
        if (big_ == nullptr) GTEST_SKIP() << "less than 3 GiB free for the 1 GiB input";
    }
    static std::string small() { return dir_->file("small.csv"); }
    static std::string small_records() { return dir_->file("small-records.csv"); }
    static TempDir *dir_;
    static std::string *big_;
    static std::string *unquoted_;
};
TempDir *Memory::dir_ = nullptr;
std::string *Memory::big_ = nullptr;
std::string *Memory::unquoted_ = nullptr;

TEST_F(Memory, PeakGrowsByLessThanFourMiBAndTheWorkersBuffers) {
    // The stated bound: from a 1 KB input to a 1 GiB one, the peak resident set grows by less
    // than 4 MiB plus 256 KiB for each worker (its 64 KiB read buffer, its two parsers' field
    // buffers, the pages of its stack). Counting per value is one more such reader. The same
    // holds for an input with no quoted field.
    struct Reader {
        const char *program;
        std::vector<std::string> options;
        std::string small;
    } readers[] = {{ROWTALLY_PATH, {}, small()},
                   {ROWLINT_PATH, {}, small()},
                   {ROWSPLIT_PATH, {"-c", "-f", "1"}, small_records()}};
    for (const Reader &r : readers) {
        std::vector<std::string> small_run = {r.program};
        small_run.insert(small_run.end(), r.options.begin(), r.options.end());
        small_run.push_back(r.small);
        long small_peak = peak_kib(small_run);
        ASSERT_GT(small_peak, 0) << r.program;
        for (const std::string *input : {big_, unquoted_}) {
            for (int jobs : {1, 4}) {
                std::vector<std::string> big_run = {r.program, "-j", std::to_string(jobs)};
                big_run.insert(big_run.end(), r.options.begin(), r.options.end());
                big_run.push_back(*input);
                long large = peak_kib(big_run);
                ASSERT_GT(large, 0) << r.program << " -j " << jobs << " " << *input;
                long bound = 4096 + (jobs > 1 ? jobs * 256 : 0);
                EXPECT_LT(large - small_peak, bound)
                    << r.program << " -j " << jobs << ": " << small_peak << " KiB for 1 KB, "
                    << large << " KiB for " << *input;
            }
        }
    }
}

TEST_F(Memory, SplittingGrowsByLessThanItsStatedBound) {
    // rowsplit's stated bound when it splits: 4 MiB, the batches of lines held for its files
    // (32 KiB for each of the 50 values here), and on more than one thread 3 MiB for each
    // chunk in flight (jobs + 2 of them: their quoted lines and routes, in three parses' room)
    // and 10 MiB for the writer threads' batches and spares. That is with every value's file
    // open: with fewer descriptors the closed files' lines wait in batches of up to 64 MiB.
    struct rlimit files_limit;
    if (getrlimit(RLIMIT_NOFILE, &files_limit) == 0 && files_limit.rlim_max < 64)
        GTEST_SKIP() << "fewer descriptors than the 50 values' files need";
    TempDir out;
    const std::string prefix = out.path() + "/";
    long small_peak = peak_kib({ROWSPLIT_PATH, "-f", "1", "-P", prefix, small_records()});
    ASSERT_GT(small_peak, 0);
    std::remove(out.file("k1.csv").c_str());
    for (int jobs : {1, 4}) {
        long large =
            peak_kib({ROWSPLIT_PATH, "-j", std::to_string(jobs), "-f", "1", "-P", prefix, *big_});
        ASSERT_GT(large, 0) << "-j " << jobs;
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(out.path())) {
            files++;
            fs::remove(entry.path());
        }
        EXPECT_EQ(files, 50u) << "-j " << jobs << ": the 50 values' files";
        long bound = 4096 + 50 * 32 + (jobs > 1 ? (jobs + 2) * 3072 + 10240 : 0);
        EXPECT_LT(large - small_peak, bound) << "-j " << jobs << ": " << small_peak
                                             << " KiB for 1 KB, " << large << " KiB for 1 GiB";
    }
}

TEST(Limits, FewerOrNoWorkersUnderAnAddressSpaceLimitGiveTheSameOutput) {
    // Each thread needs its stack (8 MiB of address space here): from the tightest limit to
    // the loosest, none, some or all of the eight workers start. Whatever started, the output
    // is the one-thread output under the same limit.
    if (kUnderSanitizer) GTEST_SKIP() << "sanitizers reserve terabytes of address space";
    TempDir dir;
    HardInputs gen(11);
    std::string input;
    for (int i = 0; i < 40; i++) input += gen.make(800, ',', '"', 29);
    dir.write("in.csv", input);
    int compared = 0;
    const struct {
        const char *program;
        std::vector<std::string> options;
    } programs[] = {{ROWTALLY_SMALL_CHUNKS_PATH, {}},
                    {ROWLINT_SMALL_CHUNKS_PATH, {}},
                    {ROWSPLIT_SMALL_CHUNKS_PATH, {"-c", "-f", "1"}},
                    {ROWSPLIT_SMALL_CHUNKS_PATH, {"-f", "1", "-P", "o/"}}};
    for (const auto &p : programs) {
        for (long mib : {12, 16, 20, 24, 32, 40, 48, 64, 96}) {
            auto run = [&](const char *jobs, std::map<std::string, std::string> *files) {
                fs::remove_all(dir.file("o"));
                fs::create_directory(dir.file("o"));
                ProgramRun r;
                r.program = p.program;
                r.args = {"-j", jobs};
                r.args.insert(r.args.end(), p.options.begin(), p.options.end());
                r.args.push_back("in.csv");
                r.cwd = dir.path();
                r.max_address_space = mib << 20;
                ProgramResult result = run_program(r);
                *files = dir.files();
                return result;
            };
            std::map<std::string, std::string> one_files, eight_files;
            ProgramResult one = run("1", &one_files);
            if (one.status != 0) continue;  // too tight for the program to run at all
            ProgramResult eight = run("8", &eight_files);
            const std::string about =
                std::string(p.program) + " at " + std::to_string(mib) + " MiB";
            EXPECT_EQ(eight.out, one.out) << about;
            EXPECT_EQ(eight.err, one.err) << about;
            EXPECT_EQ(eight.status, one.status) << about;
            EXPECT_EQ(eight_files, one_files) << about;
            compared++;
        }
    }
    EXPECT_GE(compared, 20);
}

}  // namespace
