// A randomized check of rowsplit's routing. Each case makes an input and a set of options at
// random, runs the built program on them, and compares what it left behind with a model built
// here: the input parsed by fieldwick with the same options, its records grouped by the value of
// the break field. Every created file must hold exactly the records of its value, in input order,
// under one header line when there is a header; no other file may exist; counts mode must report
// the same numbers; a failed run must leave nothing.
//
// The run lasts BRINDLE_PROPERTY_SECONDS (60 by default, 20 under AddressSanitizer). The seed is
// printed; BRINDLE_PROPERTY_SEED=N starts from it, and a failure names the seed of the failing
// case, which replays it as the first case (with BRINDLE_PROPERTY_SECONDS=0, as the only one).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fieldwick.h"
#include "reliability.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::string>;

// ---- the model -------------------------------------------------------------------------------

struct Parsed {
    std::vector<Fields> records;  // complete records, in input order
    Fields partial;  // fields delivered after the last record when the parse failed
    bool failed = false;
    int status = CSV_STATUS_OK;
};

void on_field(void *bytes, size_t length, void *data) {
    static_cast<Parsed *>(data)->partial.emplace_back(static_cast<const char *>(bytes), length);
}

void on_record(int, void *data) {
    Parsed *p = static_cast<Parsed *>(data);
    p->records.push_back(std::move(p->partial));
    p->partial.clear();
}

Parsed parse(const std::string &bytes, unsigned char options, char delimiter, char quote) {
    Parsed result;
    csv_parser parser;
    if (csv_init(&parser, options) != 0) {
        ADD_FAILURE() << "csv_init failed";
        return result;
    }
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    csv_set_quote(&parser, static_cast<unsigned char>(quote));
    if (csv_parse(&parser, bytes.data(), bytes.size(), on_field, on_record, &result) !=
            bytes.size() ||
        csv_fini(&parser, on_field, on_record, &result) != 0) {
        result.failed = true;
        result.status = csv_error(&parser);
    }
    csv_free(&parser);
    return result;
}

struct Options {
    char delimiter = ',';
    char quote = '"';
    bool header = false;  // -h
    bool remove = false;  // -r
    bool strict = false;  // -s
    bool by_name = false;
    std::string name;  // the field's name, with by_name
    unsigned long field_number = 1;  // without by_name, as strtoul reads the argument
    std::string field_argument;  // what -f is given
    std::string prefix;  // -P
    std::string suffix = ".csv";  // -S
    bool long_forms = false;  // --header etc. in place of -h
    bool from_stdin = false;
    long max_open_files = 0;
};

struct Outcome {
    int status = 0;
    std::string err;
    std::string out;
    std::map<std::string, std::vector<Fields>> lines;  // file name: its lines, as field lists
};

// The longest name one folder entry may have on the file systems the tests run on.
const size_t kNameMax = 255;

// What rowsplit must do with the parsed input: in counts mode the counts, otherwise the files.
Outcome expect(const Parsed &in, const Options &o, bool counts) {
    Outcome e;
    auto fail = [](const std::string &message) {
        Outcome f;
        f.status = 1;
        f.err = message;
        return f;
    };
    const bool header_mode = o.header || o.by_name;
    unsigned long k = o.by_name ? 0 : o.field_number;
    bool first = true;
    Fields header;
    std::vector<std::string> order;  // values in the order first seen
    std::map<std::string, unsigned long> count;
    auto without_break = [&](const Fields &r) {
        if (!o.remove || k == 0 || k > r.size()) return r;
        Fields f = r;
        f.erase(f.begin() + static_cast<long>(k - 1));
        return f;
    };
    const std::string leaf_prefix = o.prefix.substr(o.prefix.rfind('/') + 1);

    size_t n = in.records.size() + (in.failed && !in.partial.empty() ? 1 : 0);
    for (size_t i = 0; i < n; i++) {
        const bool complete = i < in.records.size();
        const Fields &r = complete ? in.records[i] : in.partial;
        if (r.empty()) continue;  // no field: the record is no first record and routes nowhere
        if (first && header_mode) {
            if (o.by_name) {
                for (size_t j = 0; j < r.size() && k == 0; j++)
                    if (r[j] == o.name) k = j + 1;
            }
            if (!complete) break;
            header = r;
            first = false;
            if (k == 0) return fail("Couldn't find field '" + o.name + "'\n");
            continue;
        }
        first = false;
        if (k == 0 || r.size() < k) continue;
        const std::string value = r[k - 1].substr(0, r[k - 1].find('\0'));
        if (count.find(value) == count.end()) {
            if (!counts) {
                const std::string name = o.prefix + value + o.suffix;
                if (value.find_first_of("/\\") != std::string::npos)
                    return fail("Failed to open file " + name + ": Invalid argument\n");
                if (leaf_prefix.size() + value.size() + o.suffix.size() > kNameMax)
                    return fail("Failed to open file " + name + ": File name too long\n");
                auto &file = e.lines[o.prefix + value + o.suffix];
                if (header_mode) file.push_back(without_break(header));
            }
            order.push_back(value);
        }
        count[value]++;
        if (!counts && complete) e.lines[o.prefix + value + o.suffix].push_back(without_break(r));
    }
    if (in.failed)
        return fail(std::string("Error while parsing file: ") + csv_strerror(in.status) + "\n");
    if (counts) {
        for (size_t i = order.size(); i-- > 0;)
            e.out += order[i] + ": " + std::to_string(count[order[i]]) + "\n";
    }
    return e;
}

// ---- the generator ---------------------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    size_t between(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T &one_of(const std::vector<T> &v) {
        return v[below(v.size())];
    }

    // A byte of field content: mostly plain, often one that needs quoting or bytes the
    // parser treats specially, sometimes any high byte.
    char content_byte(const Options &o, bool allow_nul) {
        size_t kind = below(20);
        if (kind < 10) return "abcdeABCDE0123456789._-:"[below(24)];
        if (kind == 10) return o.delimiter;
        if (kind == 11) return o.quote;
        if (kind == 12) return ' ';
        if (kind == 13) return '\t';
        if (kind == 14) return chance(0.5) ? '\r' : '\n';
        if (kind == 15 && allow_nul && chance(0.3)) return '\0';
        return static_cast<char>(between(0x80, 0xFF));
    }

    std::string content(const Options &o, size_t max_length, bool allow_nul) {
        std::string s;
        size_t length = below(max_length + 1);
        for (size_t i = 0; i < length; i++) s += content_byte(o, allow_nul);
        return s;
    }

    // A break value, valid as part of a file name unless `hostile`.
    std::string value(const Options &o, bool hostile) {
        std::string v;
        if (hostile) {
            switch (below(4)) {
                case 0: return "dir/" + content(o, 4, false);
                case 1: return content(o, 3, false) + "\\x";
                case 2: return std::string(kNameMax + 10, 'L');  // longer than a name may be
                default: return content(o, 3, false) + '\0' + "/after";  // cut at the NUL: fine
            }
        }
        for (;;) {
            v = content(o, 10, chance(0.1));
            // A value cut at a NUL byte must still not hold a separator.
            if (v.find_first_of("/\\") == std::string::npos) return v;
        }
    }

    // The field's bytes as they stand in the input: quoted when it must be, often when it need
    // not be.
    std::string encode(const std::string &field, const Options &o) {
        bool needs = field.find_first_of(std::string{o.delimiter, o.quote, '\r', '\n'}) !=
                         std::string::npos ||
                     field.empty();
        if (!needs && !chance(0.3)) return field;
        std::string s(1, o.quote);
        for (char c : field) {
            s += c;
            if (c == o.quote) s += o.quote;
        }
        return s + o.quote;
    }

    std::mt19937_64 &rng() { return rng_; }

private:
    std::mt19937_64 rng_;
};

struct Case {
    unsigned jobs = 1;  // above 1: read in chunks on that many threads
    Options options;
    std::string input;
    Parsed parsed;  // the input as rowsplit's parser must see it
    std::vector<std::string> args;  // without -c
    std::string describe() const;
};

std::string printable(const std::string &bytes, size_t limit) {
    std::ostringstream s;
    for (size_t i = 0; i < bytes.size() && i < limit; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            s << c;
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s << buf;
        }
    }
    if (bytes.size() > limit) s << "... (" << bytes.size() << " bytes)";
    return s.str();
}

std::string Case::describe() const {
    std::string s = jobs > 1 ? "rowsplit (in chunks) -j" + std::to_string(jobs) : "rowsplit";
    for (const auto &a : args) s += " '" + printable(a, 80) + "'";
    if (options.from_stdin) s += " < input";
    if (options.max_open_files)
        s += " (descriptor limit " + std::to_string(options.max_open_files) + ")";
    return s + "\ninput: " + printable(input, 2000);
}

const std::vector<char> kDelimiters = {',', ',', ';', '\t', '|', ':', 'x', '\x01', '\xfe'};
const std::vector<char> kQuotes = {'"', '"', '\'', '`', '~', 'q', '\xff'};

Case make_case(Generator &g, const std::string &input_path) {
    Case c;
    Options &o = c.options;
    o.delimiter = g.one_of(kDelimiters);
    do o.quote = g.one_of(kQuotes);
    while (o.quote == o.delimiter);
    o.remove = g.chance(0.3);
    o.strict = g.chance(0.3);
    o.long_forms = g.chance(0.3);
    o.from_stdin = g.chance(0.5);
    o.prefix = g.one_of(std::vector<std::string>{"", "", "out_", "sub/", "sub/p-"});
    o.suffix = g.one_of(std::vector<std::string>{".csv", ".csv", ".txt", "_part", "\xe9"});

    // Sizes: most cases are small, so that many run; some have hundreds of values.
    size_t tier = g.below(20);
    size_t values = tier < 14   ? g.between(1, 8)
                    : tier < 19 ? g.between(9, 60)
                                : g.between(100, 600);
    size_t records = tier < 14   ? g.below(41)
                     : tier < 19 ? g.between(20, 300)
                                 : g.between(300, 2000);
    if (values >= 100 || g.chance(0.15)) o.max_open_files = g.chance(0.7) ? 16 : 0;

    std::vector<std::string> pool;
    for (size_t i = 0; i < values; i++) pool.push_back(g.value(o, false));
    if (g.chance(0.08)) pool.push_back(g.value(o, true));

    size_t width = g.between(1, 6);
    bool ragged = g.chance(0.3);
    size_t break_column = g.between(1, width);  // where the values go, 1-based
    bool header = g.chance(0.5);
    bool by_name = header && g.chance(0.5);
    o.header = header && (!by_name || g.chance(0.5));
    bool corrupt = g.chance(0.15);

    const std::vector<std::string> terminators = {"\n", "\n", "\n", "\r\n", "\r"};
    auto add_record = [&](const Fields &fields, bool last) {
        for (size_t i = 0; i < fields.size(); i++) {
            if (i > 0) c.input += o.delimiter;
            c.input += g.encode(fields[i], o);
        }
        if (!last || g.chance(0.7)) c.input += g.one_of(terminators);
        if (g.chance(0.05)) c.input += g.one_of(std::vector<std::string>{"\n", "\r\n", "  \n"});
    };
    if (header) {
        Fields names;
        for (size_t i = 0; i < width; i++)
            names.push_back(g.chance(0.8) ? "col" + std::to_string(i) : g.content(o, 6, false));
        if (g.chance(0.1)) names.push_back(names[0]);  // a name twice: the first counts
        add_record(names, records == 0);
    }
    for (size_t i = 0; i < records; i++) {
        size_t n = ragged ? g.between(1, width + 1) : width;
        Fields fields;
        for (size_t j = 1; j <= n; j++)
            fields.push_back(j == break_column ? g.one_of(pool) : g.content(o, 8, true));
        add_record(fields, i + 1 == records);
    }
    if (corrupt && !c.input.empty()) {
        // Malformed quoting: a stray quote byte somewhere, or an input that ends inside an
        // opened quoted field. Strict runs fail on most of them; the others read them leniently.
        if (g.chance(0.5))
            c.input.insert(g.below(c.input.size()), 1, o.quote);
        else
            c.input += std::string(1, o.delimiter) + o.quote + "open";
    }

    // The field, by number or by name; a name can only be chosen from the header as parsed.
    c.parsed =
        parse(c.input, o.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0, o.delimiter, o.quote);
    const Fields *first = nullptr;
    for (const auto &r : c.parsed.records)
        if (!r.empty()) {
            first = &r;
            break;
        }
    auto usable_name = [](const std::string &s) {
        return !s.empty() && s.find('\0') == std::string::npos &&
               s.find_first_not_of("0123456789") != std::string::npos;
    };
    if (by_name && first) {
        std::vector<std::string> names;  // the header's fields that -f would take for names
        for (const auto &f : *first)
            if (usable_name(f)) names.push_back(f);
        if (!names.empty()) {
            o.by_name = true;
            if (g.chance(0.05))
                o.name = "no such field";  // longer than any generated header field
            else if (break_column <= first->size() && usable_name((*first)[break_column - 1]) &&
                     g.chance(0.8))
                o.name = (*first)[break_column - 1];
            else
                o.name = g.one_of(names);
        }
    }
    if (!o.by_name) {
        o.header = o.header || by_name;
        size_t kind = g.below(20);
        if (kind == 0) {
            o.field_argument = "99999999999999999999999";  // read as the largest unsigned long
            o.field_number = ULONG_MAX;
        } else {
            o.field_number = kind == 1  ? width + 2  // beyond every record
                             : kind < 4 ? g.between(1, width + 1)
                                        : break_column;
            o.field_argument = (g.chance(0.1) ? "0" : "") + std::to_string(o.field_number);
        }
    } else {
        o.field_argument = o.name;
    }

    auto flag = [&](const char *shortf, const char *longf) {
        c.args.push_back(o.long_forms ? longf : shortf);
    };
    if (o.header) flag("-h", "--header");
    if (o.remove) flag("-r", "--remove-break-field");
    if (o.strict) flag("-s", "--strict");
    if (o.delimiter != ',' || g.chance(0.2)) {
        c.args.push_back(o.long_forms ? "--delimiter" : "-d");
        c.args.push_back(std::string(1, o.delimiter));
    }
    if (o.quote != '"' || g.chance(0.2)) {
        c.args.push_back(o.long_forms ? "--quote" : "-q");
        c.args.push_back(std::string(1, o.quote));
    }
    if (!o.prefix.empty()) c.args.insert(c.args.end(), {"-P", o.prefix});
    if (o.suffix != ".csv") c.args.insert(c.args.end(), {"-S", o.suffix});
    if (o.long_forms)
        c.args.push_back("--field=" + o.field_argument);
    else
        c.args.insert(c.args.end(), {"-f", o.field_argument});
    if (!o.from_stdin) c.args.push_back(input_path);
    if (!o.from_stdin && g.chance(0.5)) c.jobs = static_cast<unsigned>(g.between(2, 8));
    return c;
}

// ---- the driver ------------------------------------------------------------------------------

double budget_seconds() {
    if (const char *s = std::getenv("BRINDLE_PROPERTY_SECONDS")) return std::atof(s);
#ifdef BRINDLE_UNDER_ASAN
    return 20;
#else
    return 60;
#endif
}

uint64_t first_seed() {
    if (const char *s = std::getenv("BRINDLE_PROPERTY_SEED")) return std::strtoull(s, nullptr, 10);
    return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

struct Tally {
    unsigned long cases = 0, succeeded = 0, failed = 0, files = 0, lines = 0, limited = 0,
                  most_files = 0, in_chunks = 0;
};

// The build that cuts every regular file into chunks of a few bytes: half of the cases read from
// a file run on it, on 2 to 8 threads.
const Tool kRowsplitInChunks{"rowsplit", ROWSPLIT_SMALL_CHUNKS_PATH};

ProgramResult run_case(const Case &c, const TempDir &out, bool counts) {
    ProgramRun run = tool_run(c.jobs > 1 ? kRowsplitInChunks : kRowsplit, out.path(), c.args);
    if (c.jobs > 1) run.args.insert(run.args.begin(), "-j" + std::to_string(c.jobs));
    if (counts) run.args.insert(run.args.begin(), c.options.long_forms ? "--print-counts" : "-c");
    if (c.options.from_stdin) run.stdin_data = c.input;
    run.max_open_files = c.options.max_open_files;
    return run_program(run);
}

TempDir *make_out_dir(std::unique_ptr<TempDir> &holder) {
    holder = std::make_unique<TempDir>();
    fs::create_directory(holder->file("sub"));
    return holder.get();
}

// Checks one case; returns false at the first difference.
bool check_case(const Case &c, const TempDir &inputs, Tally &tally) {
    const Options &o = c.options;
    inputs.write("input.csv", c.input);
    const Parsed &parsed = c.parsed;

    // Splitting.
    std::unique_ptr<TempDir> holder;
    TempDir *out = make_out_dir(holder);
    Outcome want = expect(parsed, o, false);
    ProgramResult got = run_case(c, *out, false);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.out, "");
    Files files = out->files();
    std::vector<std::string> expected_names, got_names;
    for (const auto &f : want.lines) expected_names.push_back(f.first);
    for (const auto &f : files) got_names.push_back(f.first);
    EXPECT_EQ(got_names, expected_names) << "the set of files left behind";
    for (const auto &f : want.lines) {
        auto it = files.find(f.first);
        if (it == files.end()) continue;
        std::string bytes;
        std::vector<Fields> records;  // what parsing the file back must give
        for (const auto &l : f.second) {
            bytes += quoted_line(l, o.delimiter, o.quote);
            if (!l.empty()) records.push_back(l);  // a line of no field reads as no record
        }
        Parsed back = parse(it->second, CSV_OPT_STRICT | CSV_OPT_STRICT_END, o.delimiter, o.quote);
        EXPECT_FALSE(back.failed) << f.first << " is not well-formed";
        EXPECT_EQ(back.records, records) << "the records of " << printable(f.first, 300);
        EXPECT_EQ(it->second, bytes) << "the bytes of " << printable(f.first, 300);
        tally.lines += f.second.size();
    }
    tally.files += files.size();
    tally.most_files = std::max<unsigned long>(tally.most_files, files.size());
    (want.status == 0 ? tally.succeeded : tally.failed)++;
    if (o.max_open_files) tally.limited++;
    if (c.jobs > 1) tally.in_chunks++;

    // Counting: the same routing, reported as numbers, and no file made.
    TempDir *count_out = make_out_dir(holder);
    Outcome want_counts = expect(parsed, o, true);
    ProgramResult counted = run_case(c, *count_out, true);
    EXPECT_EQ(counted.status, want_counts.status) << "counts mode";
    EXPECT_EQ(counted.err, want_counts.err) << "counts mode";
    EXPECT_EQ(counted.out, want_counts.out) << "counts mode";
    EXPECT_TRUE(count_out->files().empty()) << "counts mode made files";
    return !testing::Test::HasFailure();
}

TEST(RoutingProperty, EveryRecordInItsValuesFileAndNowhereElse) {
    const double seconds = budget_seconds();
    const uint64_t seed = first_seed();
    std::printf("routing property: seed %llu, %.0f s (replay: BRINDLE_PROPERTY_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), seconds,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    TempDir inputs;
    const std::string input_path = inputs.file("input.csv");
    Tally tally;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (uint64_t i = 0; i == 0 || std::chrono::steady_clock::now() < end; i++) {
        const uint64_t case_seed = seed + i;
        Generator g(case_seed);
        Case c = make_case(g, input_path);
        SCOPED_TRACE("case seed " + std::to_string(case_seed) + " (replay: BRINDLE_PROPERTY_SEED=" +
                     std::to_string(case_seed) + ")\n" + c.describe());
        tally.cases++;
        if (!check_case(c, inputs, tally)) break;
    }
    std::printf(
        "routing property: %lu cases (%lu succeeded, %lu failed as they must; %lu under a "
        "descriptor limit; %lu read in chunks on threads), %lu files with %lu lines "
        "checked, at most %lu files in one run\n",
        tally.cases, tally.succeeded, tally.failed, tally.limited, tally.in_chunks, tally.files,
        tally.lines, tally.most_files);
}

}  // namespace
