// rowtally, rowlint and rowsplit at -j 1 against -j 2 to -j 8, through their test-only builds
// that cut every regular file into chunks of 29 bytes: for random inputs weighted toward the hard
// cases (one quoted field, quoted line feeds and stray quotes at the borders, several failures),
// random options and operands, standard output, standard error, the exit status and every file
// left in the folder must be the same byte for byte. --progress must change nothing but its own
// lines on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hard_inputs.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

const size_t kBorder = 29;  // BRINDLE_TEST_CHUNK_SIZE of the test-only builds

const uint64_t kCases = kUnderThreadSanitizer ? 12 : 60;

enum Tool { TALLY, LINT, SPLIT };

struct Program {
    const char *name;
    const char *path;
    Tool tool;
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

const Program kTally{"rowtally", ROWTALLY_SMALL_CHUNKS_PATH, TALLY};
const Program kLint{"rowlint", ROWLINT_SMALL_CHUNKS_PATH, LINT};
const Program kSplit{"rowsplit", ROWSPLIT_SMALL_CHUNKS_PATH, SPLIT};

// A progress line as a plain line (standard error is no terminal here).
const std::regex kProgressLine(
    "[^\n]*: [0-9.]+ [KMG]iB( of [0-9.]+ [KMG]iB \\([0-9]+%\\))?, [0-9.]+ [KMG]iB/s"
    "(, [0-9:]+ left)?\n");

std::string without_progress(const std::string &err, size_t *lines) {
    std::string rest;
    std::regex_replace(std::back_inserter(rest), err.begin(), err.end(), kProgressLine, "");
    if (lines != nullptr) {
        auto begin = std::sregex_iterator(err.begin(), err.end(), kProgressLine);
        *lines = static_cast<size_t>(std::distance(begin, std::sregex_iterator()));
    }
    return rest;
}

struct Case {
    std::vector<std::string> args;  // without -j
    std::string stdin_data;
    bool stdin_pipe = false;  // standard input through a pipe, which rowtally and rowlint read
        // ahead in blocks on every core
    std::string description;
    long max_open_files = 0;
};

struct Bytes {
    const char *d, *q;
};

// The delimiter and quote bytes of a case, given as options where they are not the defaults: a
// carriage return among them, which the programs read on one thread.
Bytes pick_bytes(HardInputs &gen, Case &c) {
    const Bytes bytes_used[] = {{",", "\""},  {",", "\""}, {";", "'"},
                                {"\t", "\""}, {",", ","},  {"\r", "\""}};
    const Bytes b = bytes_used[gen.below(6)];
    if (b.d[0] != ',') c.args.insert(c.args.end(), {"-d", b.d});
    if (b.q[0] != '"') c.args.insert(c.args.end(), {"--quote", b.q});
    return b;
}

// rowsplit: counting or splitting into the folder o/ on a field by number or by name, with or
// without a header, -r and -s, other delimiter and quote bytes, NUL bytes in values, and now and
// then so few descriptors that files are closed and opened again.
Case make_split_case(uint64_t seed, const TempDir &dir) {
    HardInputs gen(seed);
    Case c;
    const Bytes b = pick_bytes(gen, c);
    if (gen.chance(0.3)) c.args.push_back("-c");
    if (gen.chance(0.3)) c.args.push_back("-s");
    if (gen.chance(0.3)) c.args.push_back("-r");
    std::string input = gen.make(gen.below(1200), b.d[0], b.q[0], kBorder);
    for (size_t i = 0, n = gen.chance(0.2) ? 1 + gen.below(4) : 0; i < n && !input.empty(); i++)
        input[gen.below(input.size())] = '\0';
    // Records whose value the run refuses somewhere in the middle: a path step, a slash, and the
    // name of the input itself (o/in.csv leads to it).
    for (size_t i = 0, n = gen.chance(0.5) ? 1 + gen.below(2) : 0; i < n; i++) {
        const char *refused[] = {"..", "a/b", "in"};
        size_t at = input.find('\n', gen.below(input.size() + 1));
        input.insert(at == std::string::npos ? input.size() : at + 1,
                     std::string(refused[gen.below(3)]) + "\n");
    }
    if (gen.chance(0.3)) {
        // A header by name: found, or not.
        input = std::string("a") + b.d + "key" + b.d + "c\n" + input;
        c.args.insert(c.args.end(), {"-f", gen.chance(0.9) ? "key" : "none"});
    } else {
        if (gen.chance(0.3)) c.args.push_back("-h");
        c.args.insert(c.args.end(), {"-f", std::to_string(1 + gen.below(3))});
    }
    c.args.insert(c.args.end(), {"-P", "o/"});
    if (gen.chance(0.2)) c.args.insert(c.args.end(), {"-S", gen.chance(0.5) ? "" : ".txt"});
    if (gen.chance(0.2)) c.max_open_files = 8 + static_cast<long>(gen.below(8));
    dir.write("in.csv", input);
    c.args.push_back("in.csv");
    c.description = "in.csv: " + shown_bytes(input) + "\n";
    return c;
}

// Options and operands at random: other delimiter and quote bytes, several files, standard input
// from a file.
Case make_case(const Program &program, uint64_t seed, const TempDir &dir) {
    if (program.tool == SPLIT) return make_split_case(seed, dir);
    HardInputs gen(seed);
    Case c;
    const Bytes b = pick_bytes(gen, c);
    if (program.tool == TALLY && gen.chance(0.3)) c.args.push_back(gen.chance(0.5) ? "-f" : "-r");
    // The options for scripts, drawn apart so that the inputs stay those of the seed: rowlint's
    // plain check before its spots runs in chunks, its spots on one thread.
    HardInputs scripts(seed ^ 0x5c1197u);
    if (scripts.chance(0.3)) c.args.push_back("--json");
    if (program.tool == LINT && scripts.chance(0.4)) c.args.push_back("--all");
    if (program.tool == LINT && scripts.chance(0.3)) c.args.push_back("-e");
    std::ostringstream about;
    size_t files = 1 + gen.below(3);
    for (size_t i = 0; i < files; i++) {
        std::string input = gen.make(gen.below(1200), b.d[0], b.q[0], kBorder);
        std::string name = "in" + std::to_string(i) + ".csv";
        about << name << ": " << shown_bytes(input) << "\n";
        if (i == 0 && gen.chance(0.25)) {
            c.stdin_data = input;
            c.stdin_pipe = gen.chance(0.5);
            c.args.push_back("-");
            if (c.stdin_pipe) about << "(" << name << " through a pipe)\n";
        } else {
            dir.write(name, input);
            c.args.push_back(name);
        }
    }
    c.description = about.str();
    return c;
}

// What a run printed and left: its output folder is made anew for each run.
struct Left {
    ProgramResult result;
    std::map<std::string, std::string> files;
};

Left run(const Program &program, const TempDir &dir, const Case &c, std::vector<std::string> more) {
    std::filesystem::remove_all(dir.file("o"));
    std::filesystem::create_directory(dir.file("o"));
    std::filesystem::create_symlink("../in.csv", dir.file("o/in.csv"));
    ProgramRun r;
    r.program = program.path;
    r.argv0 = program.name;
    r.args = std::move(more);
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.stdin_data = c.stdin_data;
    r.stdin_pipe = c.stdin_pipe;
    r.cwd = dir.path();
    r.max_open_files = c.max_open_files;
    Left left;
    left.result = run_program(r);
    left.files = dir.files();
    return left;
}

class ProgramEquality : public testing::TestWithParam<Program> {};

TEST_P(ProgramEquality, EveryJobCountGivesTheOneThreadOutput) {
    const Program &program = GetParam();
    for (uint64_t seed = 1; seed <= kCases; seed++) {
        TempDir dir;
        Case c = make_case(program, seed, dir);
        Left one = run(program, dir, c, {"-j", "1"});
        for (int jobs = 2; jobs <= 8; jobs++) {
            Left many = run(program, dir, c, {"--jobs=" + std::to_string(jobs)});
            std::string about = "seed " + std::to_string(seed) + " -j " + std::to_string(jobs) +
                                "\n" + c.description;
            ASSERT_EQ(many.result.out, one.result.out) << about;
            ASSERT_EQ(many.result.err, one.result.err) << about;
            ASSERT_EQ(many.result.status, one.result.status) << about;
            ASSERT_EQ(many.files, one.files) << about;
        }
    }
}

TEST_P(ProgramEquality, ProgressChangesNothingButItsOwnLines) {
    const Program &program = GetParam();
    size_t all_lines = 0;
    for (uint64_t seed = 1000; seed < 1000 + kCases / 2; seed++) {
        TempDir dir;
        Case c = make_case(program, seed, dir);
        for (const char *jobs : {"1", "4"}) {
            Left plain = run(program, dir, c, {"-j", jobs});
            Left shown_progress = run(program, dir, c, {"-j", jobs, "--progress"});
            size_t lines = 0;
            EXPECT_EQ(shown_progress.result.out, plain.result.out) << "seed " << seed;
            EXPECT_EQ(shown_progress.result.status, plain.result.status) << "seed " << seed;
            EXPECT_EQ(without_progress(shown_progress.result.err, &lines), plain.result.err)
                << "seed " << seed;
            EXPECT_EQ(shown_progress.files, plain.files) << "seed " << seed;
            all_lines += lines;
        }
    }
    // The test-only build writes a line at every update, so the display did show.
    EXPECT_GE(all_lines, kCases / 2);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramEquality, testing::Values(kTally, kLint, kSplit),
                         [](const testing::TestParamInfo<Program> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
