// fieldwick::options: how the C++ layer reads a CSV input. One plain aggregate that every C++
// entry point takes (readers, counting, split points), so that code can write
// `fieldwick::options{';'}` or set members by name.
#ifndef FIELDWICK_OPTIONS_HPP
#define FIELDWICK_OPTIONS_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_options.hpp needs C++17 or later (for example -std=c++17)"
#else

namespace fieldwick {

struct options {
    unsigned char delimiter = ',';
    unsigned char quote = '"';
    // Malformed quoting is an error, and so is an input that ends inside a quoted field
    // (CSV_OPT_STRICT | CSV_OPT_STRICT_END); false reads it as data.
    bool strict = true;
    // Drop spaces and tabs around unquoted fields and outside quotes, as the C parser does.
    bool trim = false;
    // Keep a UTF-8 byte-order mark at the very start of the input as data.
    bool keep_bom = false;
    // A record whose field count differs from the first record's is an error.
    bool same_width = false;
};

}  // namespace fieldwick

#endif  // C++17
#endif
