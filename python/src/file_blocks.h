// The library's block summaries of a file: one block read and summarised, or every block of a
// file on threads. The Dask reader summarises each block in a task of its own; count() finds
// the place of a failure with them.
#ifndef FIELDWICK_PYTHON_FILE_BLOCKS_H
#define FIELDWICK_PYTHON_FILE_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fieldwick.h"

namespace fwpy {

// Summarises bytes [begin, end) of the open file, read into buf; 0 or an errno. Runs without
// the GIL.
int summarize_range(int fd, std::uint64_t begin, std::uint64_t end, const csv_settings &s,
                    std::vector<unsigned char> &buf, csv_block_summary &out);

// The summaries of the file's blocks of `block` bytes, on up to `threads` threads (fewer where
// one cannot start: the same answer); 0 or an errno.
int summarize_file(int fd, std::uint64_t size, std::uint64_t block, std::size_t threads,
                   const csv_settings &s, std::vector<csv_block_summary> &out);

}  // namespace fwpy

#endif
