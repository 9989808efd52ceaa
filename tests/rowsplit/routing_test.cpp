// The router in-process: an input fed to the parser in pieces of several sizes with rowsplit's
// callbacks, and what the run's tables hold afterwards: the files once published, or the counts,
// or the first failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "fieldwick.h"
#include "routing.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

struct RoutingCase {
    const char *name;
    split_options options;
    std::string input;
    Files files;         // after a good run outside counts mode
    std::string counts;  // in counts mode, newest value first
    split_code code;     // of the router's status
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
    {"ByName", by_name("city"), kCities,
     {{"oslo.csv", "\"name\",\"city\"\n\"ann\",\"oslo\"\n\"cy\",\"oslo\"\n"},
      {"rome.csv", "\"name\",\"city\"\n\"bob\",\"rome\"\n"}},
     "", SPLIT_OK},
    {"ByNumberTheFirstRecordIsData", by_number(2), kCities,
     {{"city.csv", "\"name\",\"city\"\n"},
      {"oslo.csv", "\"ann\",\"oslo\"\n\"cy\",\"oslo\"\n"},
      {"rome.csv", "\"bob\",\"rome\"\n"}},
     "", SPLIT_OK},
    {"RemovedBreakField", with(by_number(2, 1), 0, 1), kCities,
     {{"oslo.csv", "\"name\"\n\"ann\"\n\"cy\"\n"}, {"rome.csv", "\"name\"\n\"bob\"\n"}}, "",
     SPLIT_OK},
    {"ShortRecordsAreDropped", by_number(3), "a,b,x\nshort\nc,d,x\n",
     {{"x.csv", "\"a\",\"b\",\"x\"\n\"c\",\"d\",\"x\"\n"}}, "", SPLIT_OK},
    {"Counts", with(by_name("city"), 1), kCities, {}, "rome: 1\noslo: 2\n", SPLIT_OK},
    {"CountsWithoutHeader", with(by_number(1), 1), "x\ny\nx\0tail\nz\n"s, {},
     "z: 1\ny: 1\nx: 2\n", SPLIT_OK},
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
        csv_field_callback field_cb = field_callback(&c.options);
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

}  // namespace
