// --json with file names a shell can make but JSON cannot hold as they are: every name comes
// back from a JSON reader, as its bytes where they are UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_lines.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

struct OddName {
    std::string bytes;
    std::string read_back;
};

const OddName odd_names[] = {
    {"q\"uote.csv", "q\"uote.csv"},
    {"back\\slash.csv", "back\\slash.csv"},
    {"new\nline.csv", "new\nline.csv"},
    {"tab\t\x01.csv", "tab\t\x01.csv"},
    {"\xc3\xa9t\xc3\xa9.csv", "\xc3\xa9t\xc3\xa9.csv"},
    // Latin-1 bytes, not UTF-8: each reads back as the character of its value.
    {"caf\xe9.csv", "caf\xc3\xa9.csv"},
    {"\xff\xfe.csv", "\xc3\xbf\xc3\xbe.csv"},
};

// Runs `program` with --json on every odd name and gives the "file" member of each object.
std::vector<std::string> names_printed(const char *program, const std::vector<std::string> &extra) {
    TempDir dir;
    ProgramRun run;
    run.program = program;
    run.cwd = dir.path();
    run.args = extra;
    for (const OddName &n : odd_names) {
        dir.write(n.bytes, "a,b\n");
        run.args.push_back(n.bytes);
    }
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const JsonObject &o : parse_json_lines(r.out))
        if (o.count("file")) names.push_back(json_text(o, "file"));
    return names;
}

std::vector<std::string> wanted() {
    std::vector<std::string> names;
    for (const OddName &n : odd_names) names.push_back(n.read_back);
    return names;
}

TEST(JsonNames, Rowlint) { EXPECT_EQ(names_printed(ROWLINT_PATH, {"--json", "-a"}), wanted()); }

TEST(JsonNames, Rowtally) { EXPECT_EQ(names_printed(ROWTALLY_PATH, {"--json"}), wanted()); }

}  // namespace
