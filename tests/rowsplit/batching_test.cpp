// The ways rowsplit saves work when values outnumber its descriptors (files given back and
// reopened, lines held in memory and written in batches) must never show: the same input and
// options give the same files, bytes, messages and exit status with a descriptor limit of 8 and
// without one, and with the batches bounded to a few bytes (a test build of the same sources)
// and at their normal size. Random inputs; the seed is printed so that a failure can be replayed
// with BRINDLE_SEED.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

struct Outcome {
    int status;
    std::string out, err;
    std::map<std::string, std::string> files;
};

bool operator==(const Outcome &a, const Outcome &b) {
    return a.status == b.status && a.out == b.out && a.err == b.err && a.files == b.files;
}

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    os << "status " << o.status << ", " << o.files.size() << " files, stdout " << o.out.size()
       << " bytes, stderr \"" << o.err << "\"";
    return os;
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < percent; }

    // One field as it stands in the input: plain, or quoted with its quote bytes doubled. Once
    // in a while a stray quote byte in a plain field, which strict runs refuse.
    std::string field(const std::string &text, char delim, char quote) {
        bool special =
            text.find_first_of(std::string{delim, quote, '\n', '\r', ' '}) != std::string::npos ||
            text.find('\0') != std::string::npos;
        if (!special && !chance(20)) return text;
        if (!special && chance(3)) return text + quote;
        std::string s(1, quote);
        for (char c : text) {
            s += c;
            if (c == quote) s += quote;
        }
        return s + quote;
    }

    std::string text(char delim, char quote) {
        static const char plain[] = "abcxyzABC0129 -_.";
        std::string s;
        int length = below(9);
        for (int i = 0; i < length; i++) {
            int pick = below(40);
            if (pick == 0)
                s += delim;
            else if (pick == 1)
                s += quote;
            else if (pick == 2)
                s += '\n';
            else if (pick == 3)
                s += "\r\n";
            else
                s += plain[below(sizeof plain - 1)];
        }
        return s;
    }

    // Values of the break field: many (so that a limit of 8 descriptors is far too few), with
    // near twins in case and spacing, the empty value, and now and then a NUL byte or a slash.
    std::vector<std::string> values() {
        std::vector<std::string> v;
        int count = 1 + below(chance(50) ? 60 : 8);
        for (int i = 0; i < count; i++) {
            std::string s = "v" + std::to_string(below(1000));
            int kind = below(30);
            if (kind == 0)
                s = "";
            else if (kind == 1)
                s = "V" + s.substr(1);
            else if (kind == 2)
                s += ' ';
            else if (kind == 3)
                s += std::string(1, '\0') + "tail";
            else if (kind == 4 && chance(30))
                s += "/x";
            v.push_back(s);
        }
        return v;
    }

private:
    std::mt19937 rng_;
};

struct Trial {
    std::vector<std::string> args;
    std::string input;
};

Trial make_trial(Generator &g) {
    const char delims[] = {',', ';', '\t', '|'};
    const char quotes[] = {'"', '\''};
    char delim = delims[g.below(4)];
    char quote = quotes[g.below(2)];
    Trial t;
    t.args = {"-d", std::string(1, delim), "-q", std::string(1, quote)};
    int width = 1 + g.below(5);
    int break_field = 1 + g.below(width);
    bool by_name = g.chance(30);
    bool header = by_name || g.chance(40);
    if (by_name) {
        t.args.insert(t.args.end(), {"-f", "f" + std::to_string(break_field)});
    } else {
        t.args.insert(t.args.end(), {"-f", std::to_string(break_field)});
        if (header) t.args.push_back("-h");
    }
    if (g.chance(30)) t.args.push_back("-r");
    if (g.chance(20)) t.args.push_back("-s");
    if (g.chance(15)) t.args.push_back("-c");
    if (g.chance(30)) t.args.insert(t.args.end(), {"-P", "p_", "-S", ".txt"});

    std::vector<std::string> values = g.values();
    std::string dl(1, delim);
    if (header || g.chance(50)) {
        for (int i = 1; i <= width; i++) t.input += (i > 1 ? dl : "") + "f" + std::to_string(i);
        t.input += '\n';
    }
    int records = 50 + g.below(g.chance(20) ? 3000 : 400);
    for (int r = 0; r < records; r++) {
        // Some records are too short to reach the break field; some are empty lines.
        int fields = g.chance(10) ? 1 + g.below(width) : width;
        if (g.chance(3)) fields = 0;
        for (int i = 1; i <= fields; i++) {
            if (i > 1) t.input += dl;
            std::string text = i == break_field ? values[g.below(static_cast<int>(values.size()))]
                                                : g.text(delim, quote);
            t.input += g.field(text, delim, quote);
        }
        t.input += g.chance(10) ? "\r\n" : "\n";
    }
    if (g.chance(10)) t.input.pop_back();  // the last record without its terminator
    return t;
}

Outcome run_once(const std::string &program, const Trial &t, long max_open_files) {
    TempDir dir;
    ProgramRun run;
    run.program = program;
    run.argv0 = "rowsplit";
    run.args = t.args;
    run.stdin_data = t.input;
    run.cwd = dir.path();
    run.max_open_files = max_open_files;
    ProgramResult r = run_program(run);
    return {r.status, r.out, r.err, dir.files()};
}

std::string describe(const Trial &t) {
    std::string s;
    for (const auto &a : t.args) s += " '" + a + "'";
    return s;
}

TEST(RowsplitBatching, SameResultWhateverTheDescriptorsAndBatches) {
    unsigned seed = std::random_device{}();
    if (const char *fixed = std::getenv("BRINDLE_SEED"))
        seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    std::cout << "seed " << seed << " (replay with BRINDLE_SEED=" << seed << ")\n";
    Generator g(seed);
    int with_files = 0, reopened = 0;
    for (int trial = 0; trial < 60; trial++) {
        Trial t = make_trial(g);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial) + ":" +
                     describe(t));
        Outcome plain = run_once(ROWSPLIT_PATH, t, 0);
        EXPECT_EQ(run_once(ROWSPLIT_PATH, t, 8), plain);
        EXPECT_EQ(run_once(SMALL_BATCHES_PATH, t, 0), plain);
        EXPECT_EQ(run_once(SMALL_BATCHES_PATH, t, 8), plain);
        if (!plain.files.empty()) with_files++;
        if (plain.files.size() > 4) reopened++;
        if (HasFailure()) break;
    }
    // The trials must have reached what they are about: runs that wrote files, and runs with
    // more files than the limited runs could hold open at once.
    EXPECT_GT(with_files, 10);
    EXPECT_GT(reopened, 5);
}

}  // namespace
