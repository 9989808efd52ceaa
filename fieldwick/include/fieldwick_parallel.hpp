// fieldwick for C++17: reading one file on every core, with the answers of one pass. A thin
// layer over the C operations of fieldwick.h (csv_count_path, csv_split_points): where the C
// layer reports a failure through errno, this one throws std::system_error.
//
//     auto c = fieldwick::count("big.csv");                 // records, fields, status
//     for (auto r : fieldwick::split_points("big.csv", 8))  // give each range to a reader
//         ...fieldwick::reader::open("big.csv", {}, r)...
#ifndef FIELDWICK_PARALLEL_HPP
#define FIELDWICK_PARALLEL_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_parallel.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "fieldwick.h"
#include "fieldwick_options.hpp"

namespace fieldwick {

struct byte_range {
    std::uint64_t begin;
    std::uint64_t end;
};

struct counts {
    std::uint64_t records;
    std::uint64_t fields;
    int status;                  // CSV_STATUS_*, 0 when the parse succeeded
    std::uint64_t error_offset;  // the 0-based offset of the failing byte
};

namespace detail {

// Counting and split points read no field: trim, keep_bom and same_width do not change them.
inline csv_settings settings_of(const options &o) noexcept {
    return csv_settings{
        static_cast<unsigned char>(o.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0),
        o.delimiter, o.quote};
}

[[noreturn]] inline void throw_errno(const std::string &path) {
    throw std::system_error(errno, std::generic_category(), path);
}

}  // namespace detail

// The records and fields of the file, as one pass counts them, on `threads` threads (0: all
// CPUs). Throws std::system_error when the file cannot be opened or read.
inline counts count(const std::string &path, const options &o = {}, unsigned threads = 0) {
    const csv_settings s = detail::settings_of(o);
    csv_file_counts c;
    if (csv_count_path(path.c_str(), &s, threads, &c) != 0) detail::throw_errno(path);
    return counts{c.records, c.fields, c.status, c.error_offset};
}

// Up to n contiguous ranges from 0 to the file's size, each beginning at a record boundary as
// one pass sees it. Throws std::system_error when the file cannot be opened or read.
inline std::vector<byte_range> split_points(const std::string &path, std::size_t n,
                                            const options &o = {}) {
    const csv_settings s = detail::settings_of(o);
    std::vector<csv_byte_range> got(n);
    std::size_t found = csv_split_points(path.c_str(), n, &s, got.data());
    if (found == static_cast<std::size_t>(-1)) detail::throw_errno(path);
    std::vector<byte_range> out;
    out.reserve(found);
    for (std::size_t i = 0; i < found; i++) out.push_back(byte_range{got[i].begin, got[i].end});
    return out;
}

}  // namespace fieldwick

#endif  // C++17
#endif
