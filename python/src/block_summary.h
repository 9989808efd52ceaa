// Block summaries: what one block of a file holds, found from its bytes alone, and their combining
// in file order into exact record boundaries. The Dask reader summarises each block in a task of
// its own; count() and split_points() summarise blocks on threads. These are the module's own:
// the library has no block summaries yet, and the module moves onto them when it has.
//
// Design note:
// 1. A block starts just past a line feed (or at 0) and ends where the next one starts. There a
//    single pass is either at a record start (guess R) or inside a quoted field (guess Q): the
//    delimiter and quote are not CR or LF, and a line feed anywhere else ends the record.
// 2. Each block is parsed under both guesses. A Q parse is fed one quote byte first, which opens
//    a quoted field and holds nothing: only delivered lengths depend on the bytes held.
// 3. Combining walks the blocks in order: the first is at R; each later block takes the guess
//    its predecessor's true parse ended in (end_quoted).
// 4. A block whose true guess is R has its records start at its begin. Under Q, the first
//    record that starts in it starts after the first closing; there is none when the whole
//    block lies inside one field, and then no record starts in it.
// 5. The first block whose true parse failed is the last one with records: the boundaries of the
//    blocks after it are the file's end, so that reading that block's range meets the failure.
// 6. A summary is plain integers, so it travels between processes as bytes.
#ifndef FIELDWICK_PYTHON_BLOCK_SUMMARY_H
#define FIELDWICK_PYTHON_BLOCK_SUMMARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "parse_settings.h"

namespace fwpy {

struct guess_result {
    std::uint64_t records = 0, fields = 0;  // closed and delivered in the block
    std::uint64_t first_start = 0;  // Q: the offset after the first closing, or the block's end
    std::uint64_t lines_to_first = 0;  // Q: LF bytes from the block's begin to first_start
    std::uint32_t ends_quoted = 0;     // the parse ends inside a quoted field
    std::uint32_t failed = 0;          // a strict failure (fail_at) or the end inside quotes
    std::uint64_t fail_at = 0;
};

struct block_summary {
    std::uint64_t begin = 0, end = 0;  // the block's bytes, past a line feed (note 1)
    std::uint64_t line_feeds = 0;
    guess_result r, q;
    std::uint32_t read_failed = 0, read_errno = 0;
};

// Where the records of one block lie, as combining found them.
struct block_bounds {
    std::uint64_t begin = 0, end = 0;  // the records that start in [begin, end)
    std::uint64_t records_before = 0;  // records of the blocks before, a header included
    std::uint64_t lines_before = 0;    // LF bytes before begin
};

struct combined {
    std::vector<block_bounds> bounds;
    std::uint64_t records = 0, fields = 0;
    bool failed = false;
    std::size_t failed_block = 0;  // the block whose true parse failed
};

// Summarises the block of the open file `fd` (of `size` bytes) that starts at the first line
// feed at or after nominal_begin - 1 and ends at the first one at or after nominal_end - 1.
// Runs without the GIL.
block_summary summarize_block(int fd, std::uint64_t size, std::uint64_t nominal_begin,
                              std::uint64_t nominal_end, const fieldwick::options &s);

combined combine_summaries(const std::vector<block_summary> &blocks, std::uint64_t size);

// The summaries of `blocks` equal stretches of the file, on up to `threads` threads.
std::vector<block_summary> summarize_file(int fd, std::uint64_t size, std::size_t blocks,
                                          std::size_t threads, const fieldwick::options &s);

}  // namespace fwpy

#endif
