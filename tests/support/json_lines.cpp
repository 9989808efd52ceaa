/*
 * Checks and reads JSON Lines for tests with a hand-written parser. parse_json_lines cuts the text
 * at line feeds and hands each line to parse_json_object, which walks it once with a Reader, a
 * cursor whose methods move one shared position forward. The first failed check stores its reason
 * and offset, and false travels back up through the callers. Malformed lines and wrong lookups
 * become non-fatal gtest failures, so the calling test keeps running with the remaining objects or
 * a fallback value.
 */
#include "json_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Holds a reference to the text, so a Reader must not outlive the string it was built on. The
// methods return true with `at` just past what they read, or false with `why` set.
struct Reader {
    const std::string &s;
    size_t at = 0;
    std::string why;

    // Returns false so that callers can write `return fail(...)`. Only the first reason is kept:
    // it is the one nearest the cause.
    bool fail(const std::string &reason) {
        if (why.empty()) why = reason + " at " + std::to_string(at);
        return false;
    }
    // Skips spaces and tabs only. A carriage return is not skipped, so a line ending in \r\n is
    // rejected as having bytes after the object.
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) at++;
    }
    bool expect(char c) {
        blanks();
        if (at >= s.size() || s[at] != c) return fail(std::string("expected ") + c);
        at++;
        return true;
    }
    // Callers pass a code point up to 0x10FFFF that is no surrogate. For example, 0xE9 takes the
    // two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void put_utf8(std::string *out, unsigned long cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned long *v) {
        if (at + 4 > s.size()) return fail("short \\u escape");
        char *end = nullptr;
        const std::string digits = s.substr(at, 4);
        *v = std::strtoul(digits.c_str(), &end, 16);
        if (end != digits.c_str() + 4) return fail("bad \\u escape");
        at += 4;
        return true;
    }
    // A raw multi-byte character, decoded to check that it is valid UTF-8.
    bool raw_utf8(std::string *out) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        // The lead byte gives the length; a continuation byte (0x80 to 0xBF) in this place gives 0
        // and is refused.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || c > 0xF4 || at + n > s.size()) return fail("bad UTF-8 lead byte");
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        unsigned long cp = c & (0x7F >> n);
        for (size_t i = 1; i < n; i++) {
            const unsigned char b = static_cast<unsigned char>(s[at + i]);
            if ((b & 0xC0) != 0x80) return fail("bad UTF-8 continuation");
            cp = cp << 6 | (b & 0x3F);
        }
        // The smallest code point that needs each length, indexed by n. C0 AF decodes to 0x2F,
        // which is below 0x80 and so overlong.
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail("overlong or out-of-range UTF-8");
        out->append(s, at, n);
        at += n;
        return true;
    }
    // Appends the decoded text to *out without clearing it first, so callers pass an empty string.
    // Skips blanks before the opening quote but keeps those inside.
    bool string(std::string *out) {
        if (!expect('"')) return false;
        while (at < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') {
                at++;
                return true;
            }
            if (c < 0x20) return fail("raw control byte in a string");
            if (c >= 0x80) {
                if (!raw_utf8(out)) return false;
                continue;
            }
            at++;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported as an unterminated
            // string.
            if (at >= s.size()) break;
            const char e = s[at++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned long cp = 0;
                    if (!hex4(&cp)) return false;
                    // Code points above 0xFFFF are escaped as a high and a low surrogate, and
                    // neither half is accepted alone.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned long low = 0;
                        // compare takes only the bytes that are there, so a line that ends here is
                        // a mismatch and not an out-of-range read.
                        if (s.compare(at, 2, "\\u") != 0) return fail("lone high surrogate");
                        at += 2;
                        if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                            return fail("bad low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone low surrogate");
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }
    // Stops at the first byte that is not a digit and leaves it to the caller, which accepts only
    // a comma or closing brace after blanks.
    bool number(std::string *out) {
        const size_t from = at;
        if (at < s.size() && s[at] == '-') at++;
        const size_t digits = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
        // value() sends every unknown first byte here, so an array or nested object also ends with
        // this message.
        if (at == digits) return fail("expected a value");
        // `digits` is past the minus sign, so 0 and -0 pass while 007 and -01 fail.
        if (s[digits] == '0' && at - digits > 1) return fail("leading zero");
        *out = s.substr(from, at - from);
        return true;
    }
    bool word(const char *w) {
        const std::string text(w);
        if (s.compare(at, text.size(), text) != 0) return fail("expected a value");
        at += text.size();
        return true;
    }
    // Picks the type from the first byte alone; the method called then checks the rest. *v must be
    // freshly made, since the branch for false leaves `truth` at its default.
    bool value(JsonValue *v) {
        blanks();
        if (at >= s.size()) return fail("expected a value");
        switch (s[at]) {
            case '"': v->type = JsonValue::string; return string(&v->text);
            case 't':
                v->type = JsonValue::boolean;
                v->truth = true;
                return word("true");
            case 'f': v->type = JsonValue::boolean; return word("false");
            case 'n': v->type = JsonValue::null; return word("null");
            default: v->type = JsonValue::number; return number(&v->text);
        }
    }
};

// The pointer leads into `o` and is valid only while that object lives and keeps the member. Null
// means a test failure has already been recorded.
const JsonValue *member(const JsonObject &o, const std::string &key, JsonValue::Type type) {
    auto it = o.find(key);
    if (it == o.end()) {
        ADD_FAILURE() << "no member \"" << key << "\"";
        return nullptr;
    }
    if (it->second.type != type) {
        ADD_FAILURE() << "member \"" << key << "\" has another type";
        return nullptr;
    }
    return &it->second;
}

}  // namespace

// After a failure *out may still hold the members read before it. `why` may be null, and is
// written only on failure.
bool parse_json_object(const std::string &line, JsonObject *out, std::string *why) {
    Reader r{line, 0, std::string()};
    out->clear();
    bool ok = r.expect('{');
    r.blanks();
    // The empty object is accepted only here. Inside the loop a key must follow each comma, so
    // {"a":1,} fails.
    if (ok && r.at < line.size() && line[r.at] == '}') {
        r.at++;
    } else {
        while (ok) {
            std::string key;
            JsonValue v;
            ok = r.string(&key) && r.expect(':') && r.value(&v);
            // emplace leaves the first value in place and reports the repeat, which turns a
            // duplicate key into a failure.
            if (ok && !out->emplace(key, v).second) ok = r.fail("duplicate key " + key);
            r.blanks();
            if (!ok || r.at >= line.size()) {
                ok = ok && r.fail("unterminated object");
                break;
            }
            if (line[r.at] == '}') {
                r.at++;
                break;
            }
            ok = r.expect(',');
        }
    }
    r.blanks();
    if (ok && r.at != line.size()) ok = r.fail("bytes after the object");
    if (!ok && why) *why = r.why;
    return ok;
}

std::vector<JsonObject> parse_json_lines(const std::string &text) {
    std::vector<JsonObject> objects;
    // Text without the final line feed is reported but still parsed; empty text is valid and gives
    // no objects.
    if (!text.empty() && text.back() != '\n') ADD_FAILURE() << "no line feed at the end: " << text;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        JsonObject o;
        std::string why;
        if (parse_json_object(line, &o, &why))
            objects.push_back(o);
        else
            ADD_FAILURE() << "not a JSON object (" << why << "): " << line;
        // Steps over the line feed. An empty line in between is still parsed, and fails for want
        // of an opening brace.
        from = end + 1;
    }
    return objects;
}

std::string json_text(const JsonObject &o, const std::string &key) {
    const JsonValue *v = member(o, key, JsonValue::string);
    return v ? v->text : std::string();
}

// The stored digits are converted only here, so a number too large for long long passes the parser
// and makes stoll throw.
long long json_number(const JsonObject &o, const std::string &key) {
    const JsonValue *v = member(o, key, JsonValue::number);
    return v ? std::stoll(v->text) : -1;
}

bool json_truth(const JsonObject &o, const std::string &key) {
    const JsonValue *v = member(o, key, JsonValue::boolean);
    return v ? v->truth : false;
}
