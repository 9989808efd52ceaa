// Parsing one regular file in chunks on worker threads, with the results of the one-thread
// loop: the same callbacks' totals, the same first failure, the same end.
#ifndef BRINDLE_CHUNK_FEED_H
#define BRINDLE_CHUNK_FEED_H

#include <sys/types.h>

#include <cstddef>

#include "fieldwick.h"

struct progress;

// A program's results for a stretch of input. Stretches are parsed apart, each into a segment
// of its own, and the segments are joined in file order. `cb1` and `cb2` are the program's
// callbacks; they are called with a segment as their data.
//
// Counts join by adding; a first failure by keeping the earlier one; values in first-seen
// order by appending the later segment's new values after the earlier one's. A chunk whose
// true start is inside a quoted field begins with the rest of a record that started in the
// chunk before: its segment then holds that record's later fields alone, which is exact for
// counts. A program that needs the whole record (its field numbers, its bytes) finishes it
// with the earlier chunk's own parser, which has to be kept for that, instead of taking those
// fields from the later segment.
struct segment_kind {
    size_t size;                                    // bytes of one segment; 0 when none is kept
    void (*clear)(void *segment);                   // makes it empty (may be null when size is 0)
    void (*append)(void *into, const void *later);  // into's results, then later's
    csv_field_callback cb1;
    csv_record_callback cb2;
};

// How every parser of an input is set up.
struct parse_settings {
    unsigned char options;
    unsigned char delimiter;
    unsigned char quote;
};

struct chunk_plan {
    unsigned jobs;      // worker threads wanted (at least 2 for a parallel run)
    size_t chunk_size;  // nominal bytes of one chunk, the unit of work
    size_t piece_size;  // bytes one read brings into a worker's buffer
    unsigned lockstep_lines;  // lines both guesses are compared after, before parsing on whole
    size_t carry_limit;       // a quoted field held across borders beyond this: declined
};

// Chunks start just past a line feed, where the parser can be in only two states. That holds
// unless the delimiter or the quote byte is itself a carriage return or a line feed.
int chunks_possible(const parse_settings &settings);

// feed_chunks declined: nothing was parsed and nothing was added to the result; the caller
// reads the input with the one-thread loop instead.
enum { CHUNKS_DECLINED = -10 };

// Parses the `size` bytes of `fd` that start at offset `base` on up to plan.jobs threads and
// appends their results to `result`, a segment of `kind`, as the one-thread loop would have
// made them. Returns FEED_END after csv_fini (its result in *fini_result); FEED_PARSE_FAILED
// with the 0-based position of the byte not consumed in *stop_offset and csv_error's status in
// *status (csv_fini is then not called); FEED_STOPPED when feed_stop_requested was seen; or
// CHUNKS_DECLINED when the run could not be done here exactly: fewer than two workers started,
// a read failed, or a parser met a memory failure that the one-thread loop has to meet itself
// (or might meet: a quoted field held across chunk borders beyond plan.carry_limit bytes).
// `meter`, when not null, is told the bytes resolved so far. The file must not change while
// it is read.
int feed_chunks(int fd, off_t base, off_t size, const parse_settings &settings,
                const segment_kind &kind, void *result, const chunk_plan &plan, progress *meter,
                unsigned long *stop_offset, int *status, int *fini_result);

#endif
