// The programs where the system grants less: a peak resident set that does not grow with the
// input, and address-space limits under which only some worker threads, or none, can start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hard_inputs.h"
#include "run_program.h"
#include "temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define BRINDLE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLE_UNDER_ASAN 1
#endif
#endif
#if defined(BRINDLE_UNDER_ASAN) || defined(BRINDLE_UNDER_TSAN)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

namespace {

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
    std::string path = dir.file("big.csv");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int i = 0; i < 1024 && fd >= 0; i++)
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    close(fd);
    return path;
}

TEST(Memory, PeakGrowsByLessThanFourMiBAndTheWorkersBuffers) {
    // The stated bound: from a 1 KB input to a 1 GiB one, the peak resident set grows by less
    // than 4 MiB plus 256 KiB for each worker (its 64 KiB read buffer, its two parsers' field
    // buffers, the pages of its stack).
    if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the program's";
    TempDir dir;
    // Some machines have little disk to spare; the input alone takes 1 GiB of it.
    struct statvfs fs;
    if (statvfs(dir.path().c_str(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (3ull << 30))
        GTEST_SKIP() << "less than 3 GiB free for the 1 GiB input";
    dir.write("small.csv", std::string(1000, 'x') + "\n");
    const std::string big = write_big(dir);
    for (const char *program : {ROWTALLY_PATH, ROWLINT_PATH}) {
        long small = peak_kib({program, dir.file("small.csv")});
        ASSERT_GT(small, 0) << program;
        for (int jobs : {1, 4}) {
            long large = peak_kib({program, "-j", std::to_string(jobs), big});
            ASSERT_GT(large, 0) << program << " -j " << jobs;
            long bound = 4096 + (jobs > 1 ? jobs * 256 : 0);
            EXPECT_LT(large - small, bound)
                << program << " -j " << jobs << ": " << small << " KiB for 1 KB, " << large
                << " KiB for 1 GiB";
        }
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
    for (const char *program : {ROWTALLY_SMALL_CHUNKS_PATH, ROWLINT_SMALL_CHUNKS_PATH}) {
        for (long mib : {12, 16, 20, 24, 32, 40, 48, 64, 96}) {
            auto run = [&](const char *jobs) {
                ProgramRun r;
                r.program = program;
                r.args = {"-j", jobs, "in.csv"};
                r.cwd = dir.path();
                r.max_address_space = mib << 20;
                return run_program(r);
            };
            ProgramResult one = run("1");
            if (one.status != 0) continue;  // too tight for the program to run at all
            ProgramResult eight = run("8");
            EXPECT_EQ(eight.out, one.out) << program << " at " << mib << " MiB";
            EXPECT_EQ(eight.err, one.err) << program << " at " << mib << " MiB";
            EXPECT_EQ(eight.status, one.status) << program << " at " << mib << " MiB";
            compared++;
        }
    }
    EXPECT_GE(compared, 10);
}

}  // namespace
