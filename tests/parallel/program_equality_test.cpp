// rowtally and rowlint at -j 1 against -j 2 to -j 8, through their test-only builds that cut
// every regular file into chunks of 29 bytes: for random inputs weighted toward the hard cases
// (one quoted field, quoted line feeds and stray quotes at the borders, several failures),
// random options and operands, standard output, standard error and the exit status must be the
// same byte for byte. --progress must change nothing but its own lines on standard error.
#include <gtest/gtest.h>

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

struct Program {
    const char *name;
    const char *path;
    bool tally;
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

const Program kTally{"rowtally", ROWTALLY_SMALL_CHUNKS_PATH, true};
const Program kLint{"rowlint", ROWLINT_SMALL_CHUNKS_PATH, false};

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
    std::string description;
};

// Options and operands at random: other delimiter and quote bytes (a carriage return among
// them, which the programs read on one thread), several files, standard input from a file.
Case make_case(const Program &program, uint64_t seed, const TempDir &dir) {
    HardInputs gen(seed);
    Case c;
    const struct {
        const char *d, *q;
    } bytes_used[] = {{",", "\""}, {",", "\""}, {";", "'"}, {"\t", "\""}, {",", ","}, {"\r", "\""}};
    const auto &b = bytes_used[gen.below(6)];
    if (b.d[0] != ',') c.args.insert(c.args.end(), {"-d", b.d});
    if (b.q[0] != '"') c.args.insert(c.args.end(), {"--quote", b.q});
    if (program.tally && gen.chance(0.3)) c.args.push_back(gen.chance(0.5) ? "-f" : "-r");
    std::ostringstream about;
    size_t files = 1 + gen.below(3);
    for (size_t i = 0; i < files; i++) {
        std::string input = gen.make(gen.below(1200), b.d[0], b.q[0], kBorder);
        std::string name = "in" + std::to_string(i) + ".csv";
        about << name << ": " << shown_bytes(input) << "\n";
        if (i == 0 && gen.chance(0.25)) {
            c.stdin_data = input;
            c.args.push_back("-");
        } else {
            dir.write(name, input);
            c.args.push_back(name);
        }
    }
    c.description = about.str();
    return c;
}

ProgramResult run(const Program &program, const TempDir &dir, const Case &c,
                  std::vector<std::string> more) {
    ProgramRun r;
    r.program = program.path;
    r.argv0 = program.name;
    r.args = std::move(more);
    r.args.insert(r.args.end(), c.args.begin(), c.args.end());
    r.stdin_data = c.stdin_data;
    r.cwd = dir.path();
    return run_program(r);
}

class ProgramEquality : public testing::TestWithParam<Program> {};

TEST_P(ProgramEquality, EveryJobCountGivesTheOneThreadOutput) {
    const Program &program = GetParam();
    for (uint64_t seed = 1; seed <= kCases; seed++) {
        TempDir dir;
        Case c = make_case(program, seed, dir);
        ProgramResult one = run(program, dir, c, {"-j", "1"});
        for (int jobs = 2; jobs <= 8; jobs++) {
            ProgramResult many = run(program, dir, c, {"--jobs=" + std::to_string(jobs)});
            ASSERT_EQ(many.out, one.out) << "seed " << seed << " -j " << jobs << "\n"
                                         << c.description;
            ASSERT_EQ(many.err, one.err) << "seed " << seed << " -j " << jobs << "\n"
                                         << c.description;
            ASSERT_EQ(many.status, one.status) << "seed " << seed << " -j " << jobs;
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
            ProgramResult plain = run(program, dir, c, {"-j", jobs});
            ProgramResult shown_progress = run(program, dir, c, {"-j", jobs, "--progress"});
            size_t lines = 0;
            EXPECT_EQ(shown_progress.out, plain.out) << "seed " << seed;
            EXPECT_EQ(shown_progress.status, plain.status) << "seed " << seed;
            EXPECT_EQ(without_progress(shown_progress.err, &lines), plain.err) << "seed " << seed;
            all_lines += lines;
        }
    }
    // The test-only build writes a line at every update, so the display did show.
    EXPECT_GE(all_lines, kCases / 2);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramEquality, testing::Values(kTally, kLint),
                         [](const testing::TestParamInfo<Program> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
