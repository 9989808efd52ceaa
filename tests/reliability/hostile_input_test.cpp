// Inputs that no CSV writer would make, through all three programs: each must end by itself
// (an exit, not a signal), without a sanitizer report, and do exactly the same thing when run
// twice; a rowsplit run that fails must leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "reliability.h"
#include "temp_dir.h"

namespace {

// The parser grows a field's buffer by a fixed step, and AddressSanitizer's realloc always
// copies, so one field of n bytes costs time in n squared there: a 1 MB field takes seconds. The
// sanitizer build runs the long line at a size that still spans many read blocks.
#ifdef BRINDLE_UNDER_ASAN
const size_t kLongLine = 256 << 10;
#else
const size_t kLongLine = 100u << 20;
#endif
// Large enough to cross the programs' 128 KiB read blocks, small enough for one field to stay
// cheap under the sanitizer.
const size_t kSize = 200 << 10;

struct Input {
    const char *name;
    std::string (*make)();  // null for the long line, which is written in pieces
};

void PrintTo(const Input &in, std::ostream *os) { *os << in.name; }

std::string random_bytes(size_t n, uint32_t seed, const std::string &alphabet = "") {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    return s;
}

const Input kInputs[] = {
    {"RandomBytes", [] { return random_bytes(1 << 20, 1); }},
    // Short fields of any bytes but path separators and quotes, so that rowsplit makes a file
    // for every value up to the end of the input: some two thousand files.
    {"RandomShortFields",
     [] {
         std::string s = random_bytes(32 << 10, 4);
         std::mt19937 rng(5);
         for (auto &c : s) {
             if (c == '/' || c == '\\' || c == '"') c = '.';
             unsigned r = rng() % 16;
             if (r == 0) c = '\n';
             if (r == 1) c = ',';
         }
         return s;
     }},
    {"NulBytes", [] { return std::string(kSize, '\0'); }},
    // NUL bytes among delimiters, terminators and quotes: NULs in values and in file names.
    {"NulRich", [] { return random_bytes(kSize, 2, std::string("\0\0\0\0,\n\"a", 9)); }},
    {"FfBytes", [] { return std::string(kSize, '\xff'); }},
    {"FfRich", [] { return random_bytes(kSize, 3, "\xff\xff\xff\xff,\n\r\""); }},
    {"OnlyQuotes", [] { return std::string(kSize, '"'); }},
    {"OddQuotes", [] { return std::string(kSize + 1, '"'); }},  // ends inside a quoted field
    {"EmptyLines", [] { return std::string(100000, '\n'); }},
    {"EmptyCrLfLines",
     [] {
         std::string s;
         for (int i = 0; i < 100000; i++) s += "\r\n";
         return s;
     }},
    {"LongLineNoTerminator", nullptr},
};

class HostileInput : public testing::TestWithParam<std::tuple<Input, Tool>> {
protected:
    static void SetUpTestSuite() { inputs_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { inputs_.reset(); }

    // The input's file, made the first time a case asks for it.
    static std::string path(const Input &in) {
        const std::string file = inputs_->file(in.name);
        std::ifstream probe(file);
        if (probe) return file;
        if (in.make) {
            inputs_->write(in.name, in.make());
        } else {
            std::ofstream out(file, std::ios::binary);
            const std::string piece(1 << 20, 'x');
            for (size_t done = 0; done < kLongLine; done += piece.size())
                out.write(piece.data(),
                          static_cast<std::streamsize>(std::min(piece.size(), kLongLine - done)));
        }
        return file;
    }

    static std::unique_ptr<TempDir> inputs_;
};

std::unique_ptr<TempDir> HostileInput::inputs_;

struct Outcome {
    ProgramResult result;
    Files files;
};

Outcome run_once(const Tool &tool, const std::string &input) {
    TempDir out;
    std::vector<std::string> args = {input};
    if (std::string(tool.name) == "rowsplit") args = {"-f", "1", input};
    Outcome r;
    r.result = run_program(tool_run(tool, out.path(), args));
    r.files = out.files();
    return r;
}

bool has_sanitizer_report(const std::string &err) {
    for (const char *mark : {"runtime error:", "AddressSanitizer", "LeakSanitizer", "SUMMARY:"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

TEST_P(HostileInput, EndsNormallyAndTheSameWayTwice) {
    const Input &in = std::get<0>(GetParam());
    const Tool &tool = std::get<1>(GetParam());
    const std::string input = path(in);

    Outcome first = run_once(tool, input);
    EXPECT_LT(first.result.status, 126)
        << "ended by a signal or could not start: " << first.result.err.substr(0, 2000);
    EXPECT_FALSE(has_sanitizer_report(first.result.err)) << first.result.err.substr(0, 4000);
    if (std::string(tool.name) == "rowsplit" && first.result.status != 0) {
        EXPECT_EQ(first.files, Files{}) << "a failed run left files";
    }

    Outcome second = run_once(tool, input);
    EXPECT_EQ(second.result.status, first.result.status);
    EXPECT_EQ(second.result.out, first.result.out);
    EXPECT_EQ(second.result.err, first.result.err);
    EXPECT_TRUE(second.files == first.files) << "the two runs left different files";
}

std::string case_name(const testing::TestParamInfo<std::tuple<Input, Tool>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(All, HostileInput,
                         testing::Combine(testing::ValuesIn(kInputs),
                                          testing::Values(kRowtally, kRowlint, kRowsplit)),
                         case_name);

}  // namespace
