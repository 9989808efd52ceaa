// How the module reads CSV: the one place that turns fieldwick::options (delimiter, quote,
// strict, trim, keep_bom; same_width is not used here) into a prepared csv_parser.
//
// Design note:
// 1. strict means CSV_OPT_STRICT | CSV_OPT_STRICT_END: malformed quoting and an input that ends
//    inside a quoted field are errors.
// 2. trim false gives the parser a space test that matches no byte, so spaces and tabs are data
//    everywhere; true keeps the parser's own rule (spaces and tabs around fields are dropped).
// 3. With trim false, a piece of input where no space or tab (that is not the delimiter) touches
//    a delimiter, CR, LF or quote before it, or a delimiter, CR or LF after it, nor the piece's
//    ends (a space there is taken to touch), parses the same with the parser's own rule, which its fast walk serves (a space
//    hook sends every byte through the byte-at-a-time engine). space_rule picks the rule per
//    piece; `plain` keeps the hook everywhere, the reference the tests hold it against.
// 4. The delimiter and quote are neither CR nor LF and differ from each other (checked by the
//    Python layer): the block summaries rely on a line feed outside quotes ending a record.
#ifndef FIELDWICK_PYTHON_PARSE_SETTINGS_H
#define FIELDWICK_PYTHON_PARSE_SETTINGS_H

#include <cstddef>

#include "fieldwick.h"
#include "fieldwick_options.hpp"

namespace fwpy {


inline int no_spaces(int) { return 0; }

// all_newlines: every terminator outside quotes is a closing (CSV_OPT_ALL_NEWLINES).
inline void prepare_parser(csv_parser &p, const fieldwick::options &s, bool all_newlines) {
    unsigned char opts = s.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0;
    if (all_newlines) opts |= CSV_OPT_ALL_NEWLINES;
    csv_init(&p, opts);
    csv_set_delim(&p, s.delimiter);
    csv_set_quote(&p, s.quote);
    if (!s.trim) csv_set_space_func(&p, no_spaces);
}

// Picks, before each piece, the space rule the parser parses it with (note 3).
class space_rule {
public:
    space_rule(const fieldwick::options &s, bool plain) : s_(s), plain_(plain) {}
    void choose(csv_parser &p, const unsigned char *b, std::size_t n) const {
        if (s_.trim || plain_ || n == 0) return;
        csv_set_space_func(&p, spaces_touch(b, n) ? no_spaces : nullptr);
    }

private:
    bool space(int c) const { return (c == ' ' || c == '\t') && c != s_.delimiter; }
    // Written so that the compiler runs it on vectors: no branch, and no early exit.
    bool spaces_touch(const unsigned char *b, std::size_t n) const {
        if (space(b[0]) || space(b[n - 1])) return true;
        // The space bytes that are not the delimiter (a tab delimiter leaves the space alone).
        const unsigned char s1 = s_.delimiter == ' ' ? '\t' : ' ';
        const unsigned char s2 = s_.delimiter == '\t' ? ' ' : '\t';
        const unsigned char d = s_.delimiter, q = s_.quote;
        unsigned char touch = 0;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const unsigned char c = b[i], before = b[i - 1], after = b[i + 1];
            const unsigned char is_space = (c == s1) | (c == s2);
            const unsigned char ends_before =
                (before == d) | (before == '\r') | (before == '\n') | (before == q);
            const unsigned char ends_after = (after == d) | (after == '\r') | (after == '\n');
            touch |= is_space & (ends_before | ends_after);
        }
        return touch != 0;
    }

    fieldwick::options s_;
    bool plain_;
};

inline bool is_space(const fieldwick::options &s, unsigned char c) {
    return s.trim && (c == ' ' || c == '\t');
}

// The length of a UTF-8 byte-order mark at the start of these bytes, where it is to be skipped.
inline std::size_t bom_length(const fieldwick::options &s, const unsigned char *b, std::size_t n) {
    return !s.keep_bom && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

}  // namespace fwpy

#endif
