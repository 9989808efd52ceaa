// fieldwick::error: what went wrong while reading or writing CSV, and where; and
// fieldwick::parse_error, the exception that carries one.
//
// Design note:
// 1. An error is plain data: the readers and writers keep one and hand it out by reference, and
//    only the range-for and the typed accessors throw it, as a parse_error.
// 2. Places count from 0 (byte, record, field) except the line, which counts from 1, as editors
//    do. A record's number counts the header, if any, as record 0. parse_error's what() counts
//    every place from 1, for a person.
// 3. message() is words for a person: the system's own text for a failed open, read or write,
//    the decoder's for a compressed input it could not decode, and fixed English text for the
//    rest. parse_error's what() adds the place.
#ifndef FIELDWICK_ERROR_HPP
#define FIELDWICK_ERROR_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_error.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fieldwick {

enum class error_kind {
    none,  // no error
    quote_in_field,  // a quote byte inside a field that did not open with one (strict)
    byte_after_quote,  // after a closing quote, a byte other than a delimiter or line end (strict)
    unterminated,  // the input ended inside a quoted field (strict)
    width,  // a record's field count differs from the first record's (same_width)
    conversion,  // a field that does not convert to the type asked for
    too_big,  // a field larger than the parser can hold
    no_memory,  // memory ran out
    read_failed,  // the source could not be read
    open_failed,  // the file could not be opened
    write_failed,  // the target refused bytes (writers)
    bad_range,  // a range that does not start at a line start, or ends before it begins
    bad_setup,  // a writer's delimiter, quote byte and terminator that cannot be read back
};

struct error {
    error_kind kind = error_kind::none;
    std::uint64_t byte = 0;  // the failing byte's offset in the whole input; for width and
        // conversion errors, the record's first byte
    std::uint64_t line = 0;  // the line of that byte, from 1
    std::uint64_t record = 0;  // the record being read
    std::uint64_t field = 0;  // its field being read
    int system_errno = 0;  // errno of a failed open, read or write; 0 when not known
    // Fixed text that says what was wrong where errno cannot ("compressed data ends early"):
    // static storage, never freed. Null for the others.
    const char *reason = nullptr;

    explicit operator bool() const noexcept { return kind != error_kind::none; }

    const char *message() const noexcept {
        if (reason) return reason;
        if ((kind == error_kind::open_failed || kind == error_kind::read_failed ||
             kind == error_kind::write_failed) &&
            system_errno != 0)
            return std::strerror(system_errno);
        switch (kind) {
            case error_kind::none: return "no error";
            case error_kind::quote_in_field: return "quote inside an unquoted field";
            case error_kind::byte_after_quote: return "unexpected byte after a closing quote";
            case error_kind::unterminated: return "quoted field not terminated at end of input";
            case error_kind::width: return "record has a different number of fields than the first";
            case error_kind::conversion: return "field does not convert to the type asked for";
            case error_kind::too_big: return "field too large";
            case error_kind::no_memory: return "out of memory";
            case error_kind::read_failed: return "error reading the input";
            case error_kind::open_failed: return "cannot open the input";
            case error_kind::write_failed: return "error writing the output";
            case error_kind::bad_range: return "range does not begin at the start of a line";
            case error_kind::bad_setup:
                return "delimiter, quote byte and terminator that would not read back";
        }
        return "unknown error";
    }
};

// Thrown by a reader's range-for and by the typed accessors of a record.
class parse_error : public std::runtime_error {
public:
    explicit parse_error(const fieldwick::error &e) : std::runtime_error(describe(e)), error_(e) {}
    const fieldwick::error &error() const noexcept { return error_; }

private:
    // "line 3, field 2: quote inside an unquoted field (record 3, byte 18)": for a person, so
    // every place counts from 1 here, as the line does and as rowlint gives a byte.
    static std::string describe(const fieldwick::error &e) {
        return "line " + std::to_string(e.line) + ", field " + std::to_string(e.field + 1) + ": " +
               e.message() + " (record " + std::to_string(e.record + 1) + ", byte " +
               std::to_string(e.byte + 1) + ")";
    }
    fieldwick::error error_;
};

}  // namespace fieldwick

#endif  // C++17
#endif
