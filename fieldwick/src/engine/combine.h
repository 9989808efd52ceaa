// Private to the library: the summaries of consecutive blocks, walked in input order, become
// one pass's answers: its counts, where it failed, and the record boundary each block begins at.
//
// Design note.
//  1. The walk knows the true state at every block's offset: offset 0 is a record start, and
//     each block's head or body track from the state before gives the state after.
//  2. A block's first boundary is its offset (where the block before ended with a line feed at
//     a record start), else the end of its head (where the head left a record start), else the
//     true body track's first boundary.
//  3. After a failure no boundary is taken: the partition that holds the failure runs to the end.
//  4. A block without a boundary of its own begins where the next one does (it is empty).
#ifndef FIELDWICK_ENGINE_COMBINE_H
#define FIELDWICK_ENGINE_COMBINE_H

#include <stddef.h>
#include <stdint.h>

#include "fieldwick.h"

namespace fieldwick_engine {

struct walk_result {
    uint64_t size;  // bytes of all blocks
    uint64_t records;  // record callbacks up to the end or the failure, csv_fini's not included
    uint64_t fields;
    uint64_t lines;
    int entry;  // the state at the end (no failure)
    int status;  // CSV_STATUS_* of the failure, or 0
    uint64_t fail_at;  // its byte
};

// The walk one block at a time, for a run whose blocks are summarised while it reads on.
class walk {
public:
    walk() : r_{0, 0, 0, 0, 0, 0, 0}, ended_lf_(0) {}
    // Takes the next block: its own first boundary into *own (begin NO_BOUNDARY when it has
    // none; end not set). false (errno EINVAL) when it does not follow the blocks before.
    bool step(const csv_block_summary &b, csv_block_bounds *own);
    const walk_result &result() const { return r_; }

private:
    walk_result r_;
    int ended_lf_;
};

// Walks n summaries; fills out (when not null) with each block's bounds. -1 (EINVAL) when the
// blocks are not contiguous from 0 or come from another version.
int walk_summaries(const csv_block_summary *s, size_t n, csv_block_bounds *out, walk_result *r);

// The one pass's end after a walk: csv_fini_count from the end state, into counts.
csv_file_counts finish_walk(const walk_result &r, const csv_settings &s);

}  // namespace fieldwick_engine

#endif
