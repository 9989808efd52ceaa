// A strict reader for the JSON Lines the programs print with --json: one object of scalar values
// (strings, numbers, true, false, null) per line. Anything that is not valid JSON fails, raw
// bytes that are not UTF-8 included, so a test that reads the output back also checks it.
#ifndef BRINDLE_TEST_JSON_LINES_H
#define BRINDLE_TEST_JSON_LINES_H

#include <map>
#include <string>
#include <vector>

struct JsonValue {
    enum Type { string, number, boolean, null } type = null;
    std::string text;  // string: its UTF-8 bytes, escapes decoded; number: as written
    bool truth = false;
};

using JsonObject = std::map<std::string, JsonValue>;

// One object; false with the reason in *why when `line` is anything else.
bool parse_json_object(const std::string &line, JsonObject *out, std::string *why);

// Every line of `text` (each ended by a line feed) as an object; a line that is not one, or text
// that does not end with a line feed, is a test failure.
std::vector<JsonObject> parse_json_lines(const std::string &text);

// Shorthands for the checks: the member's string, its number, its truth. A missing member or
// one of another type is a test failure (and gives an empty string, -1, false).
std::string json_text(const JsonObject &o, const std::string &key);
long long json_number(const JsonObject &o, const std::string &key);
bool json_truth(const JsonObject &o, const std::string &key);

#endif
