// fieldwick for C++17: a header-only layer over the C operations of fieldwick.h.
//
// fieldwick::reader (fieldwick_reader.hpp) gives records one at a time with their place in the
// input; fieldwick::writer (fieldwick_writer.hpp) writes records, quoting always or as needed;
// fieldwick::count and fieldwick::split_points (fieldwick_parallel.hpp) read one file on every
// core; this file includes all three.
//
// fieldwick::parser owns one csv_parser record and releases its buffer when it goes away. The
// callables given to parse and finish are called directly from the library's callbacks: no
// std::function, no allocation, no copies of them. Errors come back the library's way, as results
// and the sticky status; nothing here throws. Exceptions cannot cross the C library, so a callable
// that throws ends the program (the callbacks are noexcept).
#ifndef FIELDWICK_HPP
#define FIELDWICK_HPP

// Checked first, so that an older standard fails here and not deep in the header.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick.hpp needs C++17 or later (for example -std=c++17)"
#else  // the whole header, so that the #error is the only message

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "fieldwick.h"
#include "fieldwick_options.hpp"
#include "fieldwick_parallel.hpp"
#include "fieldwick_reader.hpp"
#include "fieldwick_writer.hpp"

namespace fieldwick {

namespace detail {

template <class OnField, class OnRecord>
struct handlers {
    OnField &on_field;
    OnRecord &on_record;
};

template <class H>
void field_callback(void *bytes, std::size_t length, void *data) noexcept {
    static_cast<H *>(data)->on_field(std::string_view(static_cast<const char *>(bytes), length));
}

template <class H>
void record_callback(int terminator, void *data) noexcept {
    static_cast<H *>(data)->on_record(terminator);
}

// The library takes a null source as "no field"; an empty view may carry a null pointer but
// still stands for an empty field.
inline const char *field_bytes(std::string_view field) noexcept {
    return field.data() ? field.data() : "";
}

}  // namespace detail

class parser {
public:
    // options: CSV_OPT_* bits.
    explicit parser(unsigned char options = 0) noexcept { csv_init(&record_, options); }
    ~parser() { csv_free(&record_); }

    parser(const parser &) = delete;
    parser &operator=(const parser &) = delete;

    // The record holds no pointer to itself, so it moves as plain data; the source is left as a
    // fresh parser with its options and owns no buffer any more.
    parser(parser &&other) noexcept : record_(other.record_) { other.reset(); }
    parser &operator=(parser &&other) noexcept {
        if (this != &other) {
            csv_free(&record_);
            record_ = other.record_;
            other.reset();
        }
        return *this;
    }

    void set_delim(unsigned char c) noexcept { csv_set_delim(&record_, c); }
    void set_quote(unsigned char c) noexcept { csv_set_quote(&record_, c); }

    // Hands over the next piece of input. on_field(std::string_view) is called for each field
    // (the bytes stay valid only during the call) and on_record(int terminator) for each record.
    // Returns the bytes consumed: fewer than bytes.size() only on failure, see status().
    template <class OnField, class OnRecord>
    std::size_t parse(std::string_view bytes, OnField &&on_field, OnRecord &&on_record) {
        using H =
            detail::handlers<std::remove_reference_t<OnField>, std::remove_reference_t<OnRecord>>;
        H h{on_field, on_record};
        return csv_parse(&record_, bytes.data(), bytes.size(), detail::field_callback<H>,
                         detail::record_callback<H>, &h);
    }

    // Ends the input: delivers a last field and record that no terminator closed (terminator -1).
    // 0, or -1 on failure (see status()).
    template <class OnField, class OnRecord>
    int finish(OnField &&on_field, OnRecord &&on_record) {
        using H =
            detail::handlers<std::remove_reference_t<OnField>, std::remove_reference_t<OnRecord>>;
        H h{on_field, on_record};
        return csv_fini(&record_, detail::field_callback<H>, detail::record_callback<H>, &h);
    }

    // CSV_STATUS_* of the last failure; sticky until a successful finish.
    int status() const noexcept { return csv_error(&record_); }
    const char *message() const noexcept { return csv_strerror(csv_error(&record_)); }

    // The record, for the operations this class does not wrap (hooks, growth step, options).
    csv_parser *get() noexcept { return &record_; }
    const csv_parser *get() const noexcept { return &record_; }

private:
    void reset() noexcept { csv_init(&record_, record_.opts); }

    csv_parser record_;
};

// The quoted form of one field: quote, the bytes with every quote doubled, quote.
inline std::string quoted(std::string_view field, unsigned char quote = '"') {
    const char *src = detail::field_bytes(field);
    std::string out(csv_write2(nullptr, 0, src, field.size(), quote), '\0');
    csv_write2(&out[0], out.size(), src, field.size(), quote);
    return out;
}

// Writes the quoted form of one field to stream: 0, or EOF when a write failed.
inline int write_field(std::FILE *stream, std::string_view field, unsigned char quote = '"') {
    return csv_fwrite2(stream, detail::field_bytes(field), field.size(), quote);
}

}  // namespace fieldwick

#endif  // C++17
#endif
