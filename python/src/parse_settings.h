// How the module reads CSV: the settings every entry point takes, and the one place that turns
// them into a prepared csv_parser.
//
// Design note:
// 1. strict means CSV_OPT_STRICT | CSV_OPT_STRICT_END: malformed quoting and an input that ends
//    inside a quoted field are errors.
// 2. trim false gives the parser a space test that matches no byte, so spaces and tabs are data
//    everywhere; true keeps the parser's own rule (spaces and tabs around fields are dropped).
// 3. The delimiter and quote are neither CR nor LF and differ from each other (checked by the
//    Python layer): the block summaries rely on a line feed outside quotes ending a record.
#ifndef FIELDWICK_PYTHON_PARSE_SETTINGS_H
#define FIELDWICK_PYTHON_PARSE_SETTINGS_H

#include "fieldwick.h"

namespace fwpy {

struct parse_settings {
    unsigned char delimiter = ',';
    unsigned char quote = '"';
    bool strict = true;
    bool trim = false;
    bool keep_bom = false;
};

inline int no_spaces(int) { return 0; }

// all_newlines: every terminator outside quotes is a closing (CSV_OPT_ALL_NEWLINES).
inline void prepare_parser(csv_parser &p, const parse_settings &s, bool all_newlines) {
    unsigned char opts = s.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0;
    if (all_newlines) opts |= CSV_OPT_ALL_NEWLINES;
    csv_init(&p, opts);
    csv_set_delim(&p, s.delimiter);
    csv_set_quote(&p, s.quote);
    if (!s.trim) csv_set_space_func(&p, no_spaces);
}

inline bool is_space(const parse_settings &s, unsigned char c) {
    return s.trim && (c == ' ' || c == '\t');
}

// The length of a UTF-8 byte-order mark at the start of these bytes, where it is to be skipped.
inline std::size_t bom_length(const parse_settings &s, const unsigned char *b, std::size_t n) {
    return !s.keep_bom && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

}  // namespace fwpy

#endif
