// fieldwick::byte_range: a stretch of an input file by byte offsets, as split points give them
// and reader::open takes them. On its own so that the readers and the multi-core engine can both
// include it.
#ifndef FIELDWICK_RANGE_HPP
#define FIELDWICK_RANGE_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_range.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <cstdint>

namespace fieldwick {

// The bytes from begin up to end, end excluded.
struct byte_range {
    std::uint64_t begin;
    std::uint64_t end;
};

}  // namespace fieldwick

#endif  // C++17
#endif
