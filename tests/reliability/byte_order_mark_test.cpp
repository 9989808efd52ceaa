// A UTF-8 byte-order mark at the very start of an input is not data, whether the input is a
// file (read whole or in chunks), a pipe or a compressed file; anywhere else it is data. rowsplit
// starts every file it writes with the mark, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reliability.h"
#include "temp_dir.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

const Tool kRowsplitSmallChunks{"rowsplit", ROWSPLIT_SMALL_CHUNKS_PATH};
const Tool kRowlintSmallChunks{"rowlint", ROWLINT_SMALL_CHUNKS_PATH};
const Tool kRowtallySmallChunks{"rowtally", ROWTALLY_SMALL_CHUNKS_PATH};

// How the input reaches the program.
enum class Way { file, small_chunks, pipe, gzip_file };
const Way kWays[] = {Way::file, Way::small_chunks, Way::pipe, Way::gzip_file};

std::string way_name(Way w) {
    const char *names[] = {"file", "small chunks", "pipe", "gzip file"};
    return names[static_cast<int>(w)];
}

class ByteOrderMark : public ::testing::Test {
protected:
    TempDir dir;
    // Runs tool (or its small-chunk build) on `input` the given way, with args before it.
    ProgramResult run(const Tool &tool, const Tool &small, Way way, std::vector<std::string> args,
                      const std::string &input) {
        ProgramRun r = tool_run(way == Way::small_chunks ? small : tool, dir.path(), args);
        if (way == Way::pipe) {
            r.stdin_data = input;
        } else {
            dir.write("in.csv", input);
            std::string name = "in.csv";
            if (way == Way::gzip_file) {
                std::string command = "cd '" + dir.path() + "' && gzip -c in.csv > in.gz";
                EXPECT_EQ(std::system(command.c_str()), 0);
                name = "in.gz";
            }
            r.args.push_back(name);
        }
        return run_program(r);
    }
};

TEST_F(ByteOrderMark, RowsplitFindsTheFirstFieldAndStartsEveryFileWithTheMark) {
    const std::string body = "\"city\",n\nOslo,1\nRome,2\nOslo,3\n";
    for (Way way : kWays) {
        SCOPED_TRACE(way_name(way));
        for (bool header : {true, false}) {
            SCOPED_TRACE(header ? "-h" : "no -h");
            std::vector<std::string> args = {"-P", "out_"};
            if (header) {
                args.insert(args.end(), {"-f", "city", "-h"});
            } else {
                args.insert(args.end(), {"-f", "1"});
            }
            ProgramResult r = run(kRowsplit, kRowsplitSmallChunks, way, args, kBom + body);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string head = header ? kBom + "\"city\",\"n\"\n" : kBom;
            EXPECT_EQ(dir.read("out_Oslo.csv"), head + "\"Oslo\",\"1\"\n\"Oslo\",\"3\"\n");
            EXPECT_EQ(dir.read("out_Rome.csv"), head + "\"Rome\",\"2\"\n");
            if (!header) {
                EXPECT_EQ(dir.read("out_city.csv"), kBom + "\"city\",\"n\"\n");
            }
        }
    }
}

TEST_F(ByteOrderMark, RowlintJudgesWhatFollowsAndCountsTheMarkInPositions) {
    struct Case {
        std::string input;
        std::string verdict;  // after "NAME"
    };
    const Case cases[] = {
        {kBom + "\"a\",b\n", " well-formed"},
        // Without the mark the quote is at byte 6; the mark's three bytes come before it.
        {kBom + "\"a\",b\"x\n", ": malformed at byte 9"},
        // A mark after the start is data: here inside an unquoted field, before a quote.
        {"a\n" + kBom + "\"b\"\n", ": malformed at byte 6"},
    };
    for (const Case &c : cases) {
        for (Way way : kWays) {
            SCOPED_TRACE(way_name(way) + ": " + c.verdict);
            ProgramResult r = run(kRowlint, kRowlintSmallChunks, way, {}, c.input);
            std::string name = way == Way::pipe        ? "stdin"
                               : way == Way::gzip_file ? "in.gz"
                                                       : "in.csv";
            if (way == Way::pipe && c.verdict == " well-formed") name = "data is";
            EXPECT_EQ(r.out, name + c.verdict + "\n");
        }
    }
}

TEST_F(ByteOrderMark, CountsDoNotChangeAndAMarkElsewhereIsData) {
    const std::string body = "a,b\n1,2\n";
    for (Way way : kWays) {
        SCOPED_TRACE(way_name(way));
        ProgramResult with = run(kRowtally, kRowtallySmallChunks, way, {}, kBom + body);
        ProgramResult without = run(kRowtally, kRowtallySmallChunks, way, {}, body);
        EXPECT_EQ(with.out, without.out);
        // The value of the second record's first field holds the mark: it is data there.
        ProgramResult counts = run(kRowsplit, kRowsplitSmallChunks, way, {"-c", "-f", "1"},
                                   kBom + "x,1\n" + kBom + "x,2\n");
        EXPECT_EQ(counts.out, kBom + "x: 1\nx: 1\n");
    }
}

}  // namespace
