// How the module reads CSV: the one place that turns fieldwick::options (delimiter, quote,
// strict, trim, keep_bom; same_width is not used here) into a prepared csv_parser.
//
// Design note:
// 1. strict means CSV_OPT_STRICT | CSV_OPT_STRICT_END: malformed quoting and an input that ends
//    inside a quoted field are errors.
// 2. trim false reads spaces and tabs as data everywhere (CSV_OPT_KEEP_SPACES); true keeps the
//    parser's own rule (spaces and tabs around fields are dropped).
// 3. The delimiter and quote are neither CR nor LF and differ from each other (checked by the
//    Python layer): the library's block summaries cut only at such line feeds.
#ifndef FIELDWICK_PYTHON_PARSE_SETTINGS_H
#define FIELDWICK_PYTHON_PARSE_SETTINGS_H

#include <cstddef>

#include "fieldwick.h"
#include "fieldwick_options.hpp"

namespace fwpy {

// The CSV_OPT_* bits of these options.
inline unsigned char option_bits(const fieldwick::options &s) {
    unsigned char opts = s.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0;
    if (!s.trim) opts |= CSV_OPT_KEEP_SPACES;
    return opts;
}

// What the library's whole-file and block operations take.
inline csv_settings c_settings(const fieldwick::options &s) {
    return csv_settings{option_bits(s), s.delimiter, s.quote};
}

// all_newlines: every terminator outside quotes is a closing (CSV_OPT_ALL_NEWLINES).
inline void prepare_parser(csv_parser &p, const fieldwick::options &s, bool all_newlines) {
    csv_init(
        &p, static_cast<unsigned char>(option_bits(s) | (all_newlines ? CSV_OPT_ALL_NEWLINES : 0)));
    csv_set_delim(&p, s.delimiter);
    csv_set_quote(&p, s.quote);
}

inline bool is_space(const fieldwick::options &s, unsigned char c) {
    return s.trim && (c == ' ' || c == '\t');
}

// The length of a UTF-8 byte-order mark at the start of these bytes, where it is to be skipped.
inline std::size_t bom_length(const fieldwick::options &s, const unsigned char *b, std::size_t n) {
    return !s.keep_bom && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

}  // namespace fwpy

#endif
