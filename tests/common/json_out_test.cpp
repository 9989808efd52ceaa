// JSON strings from any bytes: valid JSON that reads back as the bytes where they are UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "json_lines.h"
#include "json_out.h"

namespace {

// What json_string writes for the bytes, read through a memory stream.
std::string written(const std::string &bytes) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    json_string(out, bytes.data(), bytes.size());
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

struct EscapeCase {
    const char *name;
    std::string bytes;
    std::string json;  // exactly what is written
    std::string read_back;  // what a JSON reader makes of it
};

std::ostream &operator<<(std::ostream &os, const EscapeCase &c) { return os << c.name; }

class JsonString : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonString, IsValidAndReadsBack) {
    const EscapeCase &c = GetParam();
    const std::string json = written(c.bytes);
    EXPECT_EQ(json, c.json);
    JsonObject o;
    std::string why;
    ASSERT_TRUE(parse_json_object("{\"k\":" + json + "}", &o, &why)) << why;
    EXPECT_EQ(json_text(o, "k"), c.read_back);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonString,
    testing::Values(
        EscapeCase{"Plain", "cities.csv", "\"cities.csv\"", "cities.csv"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        EscapeCase{"ControlBytes", std::string("\n\r\t\b\f\x01\x1f", 7),
                   "\"\\n\\r\\t\\b\\f\\u0001\\u001f\"", std::string("\n\r\t\b\f\x01\x1f", 7)},
        EscapeCase{"NulByte", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
        EscapeCase{"DeleteIsValidAsIs", "\x7f", "\"\x7f\"", "\x7f"},
        // Valid UTF-8 of every length goes out as it is.
        EscapeCase{"Utf8AsIs", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                   "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
                   "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Every byte of no valid sequence is \u00XX, also where a valid one follows.
        EscapeCase{"Latin1Byte", "caf\xe9.csv", "\"caf\\u00e9.csv\"", "caf\xc3\xa9.csv"},
        EscapeCase{"StrayContinuation", "\x80\xc3\xa9", "\"\\u0080\xc3\xa9\"", "\xc2\x80\xc3\xa9"},
        EscapeCase{"CutSequence", "\xe2\x82", "\"\\u00e2\\u0082\"", "\xc3\xa2\xc2\x82"},
        EscapeCase{"Overlong", "\xc0\xaf", "\"\\u00c0\\u00af\"", "\xc3\x80\xc2\xaf"},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\"",
                   "\xc3\xa0\xc2\x80\xc2\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"",
                   "\xc3\xad\xc2\xa0\xc2\x80"},
        EscapeCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"",
                   "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        EscapeCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"",
                   "\xf4\x8f\xbf\xbf"}),
    [](const testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

// The reader the program tests rely on must refuse what is not JSON, or their checks prove
// nothing.
TEST(JsonReader, RefusesWhatIsNotJson) {
    for (const std::string line :
         {"", "{", "{\"a\":1", "{\"a\":1}x", "{\"a\":01}", "{\"a\":\"\n\"}", "{\"a\":\"\xe9\"}",
          "{\"a\":\"\\x\"}", "{\"a\":\"\\udc00\"}", "{\"a\":1,\"a\":2}", "{a:1}", "{\"a\":tru}",
          "{\"a\":\"\xc0\xaf\"}"}) {
        JsonObject o;
        EXPECT_FALSE(parse_json_object(line, &o, nullptr)) << line;
    }
    JsonObject o;
    std::string why;
    ASSERT_TRUE(
        parse_json_object("{\"a\":-12, \"b\":true,\"c\":null,\"d\":\"\\ud83d\\ude00\"}", &o, &why))
        << why;
    EXPECT_EQ(json_number(o, "a"), -12);
    EXPECT_TRUE(json_truth(o, "b"));
    EXPECT_EQ(o.at("c").type, JsonValue::null);
    EXPECT_EQ(json_text(o, "d"), "\xf0\x9f\x98\x80");
}

}  // namespace
