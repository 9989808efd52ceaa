// The names of rowsplit's outputs and of its temporary files, in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "publish/output_name.h"

namespace {

struct RefusalCase {
    std::string value, prefix, suffix;
    bool refused;
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << "'" << c.prefix << "' + '" << c.value << "' + '" << c.suffix << "'";
}

class ValueRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ValueRefusal, RefusesSeparatorsAndValuesThatWouldBeAPathStep) {
    const RefusalCase &c = GetParam();
    EXPECT_EQ(value_is_refused(c.value.data(), c.value.size(), c.prefix.c_str(), c.suffix.c_str()),
              c.refused);
}

const RefusalCase kRefusals[] = {
    {"a", "", ".csv", false},
    {"a/b", "", ".csv", true},
    {"a\\b", "", ".csv", true},
    {"/", "out/", "", true},
    // A whole step between the name's start or a "/" and its end or a "/".
    {"..", "", "/all.csv", true},
    {"", "", "/all.csv", true},
    {".", "", "/all.csv", true},
    {"..", "out/", "", true},
    {"", "out/", "", true},
    {".", "out/", "/x", true},
    {"..", "", "", true},
    // Part of a step: an ordinary value.
    {"..", "out/", ".csv", false},
    {"", "out/", ".csv", false},
    {"..", "pre", "/all.csv", false},
    {"...", "", "/all.csv", false},
    {".a", "out/", "", false},
    {"", "", ".csv", false},
    {".", "", "", true},
};
INSTANTIATE_TEST_SUITE_P(OutputName, ValueRefusal, ::testing::ValuesIn(kRefusals));

TEST(OutputName, FileNameJoinsPrefixValueAndSuffix) {
    char *name = make_file_name("out/", "abc", 2, ".csv");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "out/ab.csv");
    free(name);
}

TEST(OutputName, RunTokensAreShortLowerCaseAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        char token[RUN_TOKEN_LENGTH + 1];
        make_run_token(token);
        ASSERT_EQ(strlen(token), static_cast<size_t>(RUN_TOKEN_LENGTH));
        for (char c : std::string(token)) EXPECT_TRUE(isdigit(c) || islower(c)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

std::string temp_name(const std::string &base, unsigned variant, size_t name_max, bool *shortened) {
    char *name = make_temp_name(base.c_str(), "abc0123456", variant, name_max, shortened);
    std::string s = name ? name : "(null)";
    free(name);
    return s;
}

TEST(OutputName, TemporaryNamesCarryTheTargetsNameAndTheToken) {
    bool shortened = true;
    EXPECT_EQ(temp_name("a.csv", 0, 255, &shortened), ".a.csv.rowsplit-abc0123456");
    EXPECT_FALSE(shortened);
    EXPECT_EQ(temp_name("a.csv", 7, 255, &shortened), ".a.csv.rowsplit-abc0123456-7");
    EXPECT_EQ(temp_name(".csv", 0, 255, &shortened), "..csv.rowsplit-abc0123456");
    std::string name = temp_name("x.csv", 0, 255, &shortened);
    EXPECT_EQ(temp_name_word(name.c_str()), 7u);
    EXPECT_EQ(name.substr(7, 8), "rowsplit");
    // A target that itself looks like a temporary name: the word that counts is the last one.
    name = temp_name(".y.rowsplit-zz", 0, 255, &shortened);
    EXPECT_EQ(name.substr(temp_name_word(name.c_str()), 19), "rowsplit-abc0123456");
}

TEST(OutputName, LongNamesAreShortenedAlikeForAlikeSteps) {
    const size_t name_max = 255;
    const std::string head(240, 'L');
    bool shortened = false;
    const std::string a = temp_name(head + "Tail.csv", 0, name_max, &shortened);
    EXPECT_TRUE(shortened);
    EXPECT_EQ(a.size(), name_max);
    EXPECT_EQ(a.substr(0, 21), "." + std::string(20, 'L'));
    EXPECT_EQ(a.substr(a.size() - 19), "rowsplit-abc0123456");
    // Folding ASCII case after the kept part gives the very same name; other bytes do not.
    EXPECT_EQ(temp_name(head + "TAIL.CSV", 0, name_max, &shortened), a);
    EXPECT_NE(temp_name(head + "Tail.csx", 0, name_max, &shortened), a);
    // Case in the kept part stays as it is, so the names differ in that case alone.
    std::string lower = head;
    lower[0] = 'l';
    const std::string b = temp_name(lower + "Tail.csv", 0, name_max, &shortened);
    EXPECT_NE(b, a);
    EXPECT_EQ(strcasecmp(a.c_str(), b.c_str()), 0);
    // Not cut inside a UTF-8 sequence.
    std::string wide;
    while (wide.size() < 300) wide += "\xc3\xa9";
    const std::string w = temp_name(wide, 0, name_max, &shortened);
    EXPECT_LE(w.size(), name_max);
    const size_t kept = w.find('~');
    ASSERT_NE(kept, std::string::npos);
    EXPECT_EQ((kept - 1) % 2, 0u) << "cut inside a two-byte sequence";
    // A limit no shortened form fits.
    EXPECT_EQ(temp_name(head, 0, 20, &shortened), "(null)");
}

}  // namespace
