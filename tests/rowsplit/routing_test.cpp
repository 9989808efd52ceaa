// The router in-process: an input fed to the parser in pieces of several sizes with rowsplit's
// callbacks, and what the run's tables hold afterwards: the files once published, or the counts,
// or the first failure. And the stretches that worker threads make of an input, taken by the
// router: they must leave the file table exactly as routing the records one by one does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "chunk_routes.h"
#include "cli.h"
#include "fieldwick.h"
#include "publish/publishing.h"
#include "routing.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

struct RoutingCase {
    const char *name;
    split_options options;
    std::string input;
    Files files;  // after a good run outside counts mode
    std::string counts;  // in counts mode, newest value first
    split_code code;  // of the router's status
};

void PrintTo(const RoutingCase &c, std::ostream *os) { *os << c.name; }

split_options by_number(unsigned long field, int header = 0) {
    split_options o;
    o.break_field_name = "n";
    o.break_field = field;
    o.write_header = header;
    return o;
}

split_options by_name(const char *name) {
    split_options o;
    o.break_field_name = name;
    o.need_name_resolution = 1;
    o.write_header = 1;
    return o;
}

split_options with(split_options o, int counts, int remove = 0) {
    o.just_print_counts = counts;
    o.remove_break_field = remove;
    return o;
}

const std::string kCities = "name,city\nann,oslo\nbob,rome\ncy,oslo\n";

const RoutingCase kCases[] = {
    {"ByName",
     by_name("city"),
     kCities,
     {{"oslo.csv", "\"name\",\"city\"\n\"ann\",\"oslo\"\n\"cy\",\"oslo\"\n"},
      {"rome.csv", "\"name\",\"city\"\n\"bob\",\"rome\"\n"}},
     "",
     SPLIT_OK},
    {"ByNumberTheFirstRecordIsData",
     by_number(2),
     kCities,
     {{"city.csv", "\"name\",\"city\"\n"},
      {"oslo.csv", "\"ann\",\"oslo\"\n\"cy\",\"oslo\"\n"},
      {"rome.csv", "\"bob\",\"rome\"\n"}},
     "",
     SPLIT_OK},
    {"RemovedBreakField",
     with(by_number(2, 1), 0, 1),
     kCities,
     {{"oslo.csv", "\"name\"\n\"ann\"\n\"cy\"\n"}, {"rome.csv", "\"name\"\n\"bob\"\n"}},
     "",
     SPLIT_OK},
    {"ShortRecordsAreDropped",
     by_number(3),
     "a,b,x\nshort\nc,d,x\n",
     {{"x.csv", "\"a\",\"b\",\"x\"\n\"c\",\"d\",\"x\"\n"}},
     "",
     SPLIT_OK},
    {"Counts", with(by_name("city"), 1), kCities, {}, "rome: 1\noslo: 2\n", SPLIT_OK},
    {"CountsWithoutHeader",
     with(by_number(1), 1),
     "x\ny\nx\0tail\nz\n"s,
     {},
     "z: 1\ny: 1\nx: 2\n",
     SPLIT_OK},
    {"NameNotInHeader", by_name("nope"), "a,b\nc,d\n", {}, "", SPLIT_NAME_NOT_FOUND},
    {"NameOnlyInALaterRecord", by_name("city"), "a,b\nx,city\n", {}, "", SPLIT_NAME_NOT_FOUND},
    // The first failure is kept, and nothing after it is routed.
    {"FailureStopsTheRouting", by_number(1), "a,1\nb/c,2\nd,3\n", {}, "", SPLIT_OPEN_FAILED},
};

class Routing : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, RoutesEveryRecordWhateverThePieces) {
    const RoutingCase &c = GetParam();
    for (size_t piece : {size_t{1}, size_t{3}, c.input.size() + 1}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TempDir dir;
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        value_table values;
        file_table files;
        split_router router;
        init_file_table(&files, c.options.filename_prefix, c.options.filename_suffix, 64u << 20,
                        nullptr);
        init_router(&router, &c.options, &values, &files);
        csv_parser parser;
        ASSERT_EQ(csv_init(&parser, 0), 0);
        csv_field_callback field_cb = c.options.just_print_counts ? cb1_counts : cb1;
        feed_stop_requested = 0;
        for (size_t at = 0; at < c.input.size() && !feed_stop_requested; at += piece) {
            size_t n = std::min(piece, c.input.size() - at);
            ASSERT_EQ(csv_parse(&parser, c.input.data() + at, n, field_cb, cb2, &router), n);
        }
        if (!feed_stop_requested) {
            ASSERT_EQ(csv_fini(&parser, field_cb, cb2, &router), 0);
        }
        csv_free(&parser);
        EXPECT_EQ(router.status.code, c.code);
        EXPECT_EQ(feed_stop_requested != 0, c.code != SPLIT_OK) << "the feeding loop goes on";
        if (c.code == SPLIT_OK && !c.options.just_print_counts) {
            ASSERT_EQ(close_all_files(&files).code, SPLIT_OK);
            ASSERT_EQ(publish_files(&files).code, SPLIT_OK);
        } else {
            remove_files(&files);
        }
        std::string counts;
        for (size_t i = values.size; i-- > 0;)
            counts += std::string(values.values[i].value) + ": " +
                      std::to_string(values.values[i].count) + "\n";
        if (c.options.just_print_counts) {
            EXPECT_EQ(counts, c.counts);
        }
        EXPECT_EQ(dir.files(), c.files);
        free_router(&router);
        free_value_table(&values);
        free_file_table(&files);
        feed_stop_requested = 0;
        ASSERT_EQ(chdir(old), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Router, Routing, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One run's tables, writing into a folder of its own.
struct RunTables {
    TempDir dir;
    value_table values;
    file_table files;
    split_router router;
    RunTables(const split_options &o, size_t bound) {
        const std::string prefix = dir.path() + "/";
        prefix_ = prefix;
        init_file_table(&files, prefix_.c_str(), ".csv", bound, nullptr);
        init_router(&router, &o, &values, &files);
    }
    ~RunTables() {
        free_router(&router);
        free_value_table(&values);
        free_file_table(&files);
    }
    // What the table holds for each file now, as far as the table's later decisions can see it.
    std::string state() const {
        std::string s = "memory " + std::to_string(files.pending_memory) + ";";
        for (size_t i = 0; i < files.file_array_size; i++) {
            const file_entry &e = files.file_array[i];
            s += " " + std::to_string(e.pending.length) + "/" + std::to_string(e.pending.capacity) +
                 (e.fd >= 0 ? "o" : "c");
        }
        return s;
    }
    std::string prefix_;
};

void parse_all(const std::string &bytes, csv_field_callback cb1, csv_record_callback cb2,
               void *data) {
    csv_parser p;
    ASSERT_EQ(csv_init(&p, 0), 0);
    ASSERT_EQ(csv_parse(&p, bytes.data(), bytes.size(), cb1, cb2, data), bytes.size());
    csv_free(&p);
}

TEST(TakenStretches, LeaveTheTableAsRoutingRecordByRecord) {
    // Random records of a few to many values, cut into stretches at record ends; the table's
    // bound ranges from a few bytes (batches written out all the time, the records taken one by
    // one) to the usual 64 MiB (each value's lines of a stretch taken in one go).
    // Both tables keep up to 60 files open in this one process: under a descriptor limit they
    // would take each other's descriptors, and which one meets the limit would be chance.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 256)
        GTEST_SKIP() << "two tables' files need more than " << files.rlim_cur << " descriptors";
    int by_value = 0;  // stretches with no value new to the run, which may go in one go
    for (uint64_t seed = 1; seed <= 40; seed++) {
        std::mt19937_64 rng(seed);
        auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        const size_t bounds[] = {100, 5000, 200000, 64u << 20};
        const size_t bound = bounds[below(4)];
        const size_t values = 1 + below(60);
        split_options o = by_number(1);
        o.remove_break_field = below(3) == 0;
        std::vector<std::string> records;
        for (size_t i = 0, n = 200 + below(3000); i < n; i++) {
            std::string r = "v" + std::to_string(below(values));
            for (size_t f = 0, fields = below(4); f < fields; f++)
                r += "," + std::string(1 + below(i % 50 == 0 ? 40000 : 30), 'a' + f);
            records.push_back(r + "\n");
        }
        RunTables one(o, bound), taken(o, bound);
        feed_stop_requested = 0;
        chunk_routes stretch{};
        start_chunk_routes(&stretch,
                           route_settings{1, o.remove_break_field ? 1ul : 0ul, ',', '"', 0});
        for (size_t at = 0; at < records.size();) {
            std::string bytes;
            for (size_t n = 1 + below(300); n > 0 && at < records.size(); n--)
                bytes += records[at++];
            parse_all(bytes, cb1, cb2, &one.router);
            clear_chunk_routes(&stretch);
            parse_all(bytes, chunk_cb1, chunk_cb2, &stretch);
            group_chunk_routes(&stretch);
            const size_t known = taken.values.size;
            take_routes(&taken.router, &stretch);
            by_value += known == taken.values.size;
            ASSERT_EQ(taken.router.status.code, SPLIT_OK);
            ASSERT_EQ(taken.state(), one.state()) << "seed " << seed << " bound " << bound;
        }
        free_chunk_routes(&stretch);
        ASSERT_EQ(close_all_files(&one.files).code, SPLIT_OK);
        ASSERT_EQ(close_all_files(&taken.files).code, SPLIT_OK);
        ASSERT_EQ(publish_files(&one.files).code, SPLIT_OK);
        ASSERT_EQ(publish_files(&taken.files).code, SPLIT_OK);
        EXPECT_EQ(taken.dir.files(), one.dir.files()) << "seed " << seed;
    }
    EXPECT_GT(by_value, 100);
}

}  // namespace
