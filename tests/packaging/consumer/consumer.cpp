// The installed C++ interface at work: fields and records of a small input, a strict failure and
// the quoted form of a field. Exits 1 on any mismatch.
#include <string>
#include <vector>

#include "fieldwick.hpp"

int main() {
    std::vector<std::string> fields;
    std::vector<int> records;
    auto on_field = [&](std::string_view f) { fields.emplace_back(f); };
    auto on_record = [&](int t) { records.push_back(t); };

    fieldwick::parser p(CSV_OPT_STRICT);
    const std::string_view input = "a,\"b,c\"\nlast";
    if (p.parse(input, on_field, on_record) != input.size()) return 1;
    if (p.finish(on_field, on_record) != 0) return 1;
    if (fields != std::vector<std::string>{"a", "b,c", "last"}) return 1;
    if (records != std::vector<int>{'\n', -1}) return 1;

    if (p.parse("\"x\"y", on_field, on_record) != 3 || p.status() != CSV_STATUS_PARSE) return 1;
    if (std::string(p.message()) != "error parsing data while strict checking enabled") return 1;

    return fieldwick::quoted("x\"y") == "\"x\"\"y\"" ? 0 : 1;
}
