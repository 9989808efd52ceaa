// Parsing one regular file in chunks on worker threads, with the results of the one-thread
// loop: the same callbacks' totals, the same first failure, the same end.
#ifndef BRINDLE_CHUNK_FEED_H
#define BRINDLE_CHUNK_FEED_H

#include <sys/types.h>

#include <cstddef>

#include "feed.h"
#include "fieldwick.h"

struct progress;
struct record_join;

// A program's results for a stretch of input. Stretches are parsed apart, each into a segment
// of its own, and the segments are joined in file order. `cb1` and `cb2` are the program's
// callbacks; they are called with a segment as their data.
//
// Counts join by adding; a first failure by keeping the earlier one; values in first-seen
// order by appending the later segment's new values after the earlier one's. A chunk whose
// true start is inside a quoted field begins with the rest of a record that started in the
// chunk before: its segment then holds that record's later fields alone, which is exact for
// counts. A program that needs the whole record (its field numbers, its bytes) sets `join`:
// the engine then keeps the earlier chunk's parser and finishes that record with it.
struct segment_kind {
    size_t size;  // bytes of one segment; 0 when none is kept
    void (*clear)(void *segment);  // makes it empty (may be null when size is 0)
    void (*append)(void *into, const void *later);  // into's results, then later's
    csv_field_callback cb1;
    csv_record_callback cb2;
    const record_join *join;  // null: segments join by `append`
    // 1: a segment is a csv_counts that cb1 and cb2 add one to per call, and nothing else; the
    // parse then counts with csv_count wherever it does not need to see a delivery itself.
    int counts;
};

// Where the parse of a segment of `kind` goes: its callbacks, or csv_count into it.
feed_target segment_target(const segment_kind &kind, void *segment);

// For a program that needs every record whole. Each segment starts at a record start: the Q
// guess's callbacks before its first record end are dropped, and the record that straddles a
// border is finished by the parser that began it, fed by the resolver with `cb1` and `cb2` on
// the result itself. Segments are taken into the result in file order as chunks resolve, not
// at the end, so the result never waits for the whole input: what was taken stays taken. A
// chunk that cannot be used (a failed read, a segment out of memory) is parsed on from its
// true state with `cb1` and `cb2`, as the one-thread loop would.
struct record_join {
    void (*init)(void *segment, void *result);  // once, on zeroed bytes, before any use
    void (*release)(void *segment);  // once, at the end
    void (*finish)(void *segment);  // by the worker, once the chunk is parsed; may be null
    int (*usable)(const void *segment);  // 0 when its callbacks could not keep up
    // Takes a segment's results into the result. A record still open at the segment's end
    // (its fields so far) becomes the result's, for cb1 and cb2 to finish.
    void (*take)(void *result, void *segment);
    csv_field_callback cb1;  // the program's callbacks on the result
    csv_record_callback cb2;
};

// How every parser of an input is set up: the library's settings, which csv_init_settings
// prepares a parser with.
using parse_settings = csv_settings;

struct chunk_plan {
    unsigned jobs;  // worker threads wanted (at least 2 for a parallel run)
    size_t chunk_size;  // nominal bytes of one chunk, the unit of work
    size_t piece_size;  // bytes one read brings into a worker's buffer
    unsigned lockstep_lines;  // lines both guesses are compared after, before parsing on whole
    size_t carry_limit;  // a quoted field held across borders beyond this: declined
    size_t window;  // chunks parsed or waiting at most; 0: four for each worker
};

// Chunks start just past a line feed, where the parser can be in only two states. That holds
// unless the delimiter or the quote byte is itself a carriage return or a line feed.
int chunks_possible(const parse_settings &settings);

// feed_chunks declined: nothing was parsed and nothing was added to the result; the caller
// reads the input with the one-thread loop instead.
enum { CHUNKS_DECLINED = -10 };

// How a read of one input ended, besides its feed_result.
struct feed_ending {
    unsigned long stop_offset = 0;  // FEED_PARSE_FAILED: 0-based position of the byte not consumed
    int status = CSV_STATUS_OK;  // FEED_PARSE_FAILED: csv_error; after a failed csv_fini, too
    int fini = 0;  // FEED_END: csv_fini's result
    int read_errno = 0;  // FEED_READ_FAILED: the read's reason
};

// Parses the `size` bytes of `fd` that start at offset `base` on up to plan.jobs threads and
// gives `result`, a segment of `kind`, what the one-thread loop would have given it. Returns
// FEED_END after csv_fini (its result in end->fini); FEED_PARSE_FAILED with the position from
// `base` of the byte not consumed in end->stop_offset and csv_error's status in end->status
// (csv_fini is then not called); FEED_STOPPED when feed_stop_requested was seen; or
// CHUNKS_DECLINED when the run could not be done here exactly: fewer than two workers started,
// or, without `join`, a read failed, or a parser met a memory failure that the one-thread loop
// has to meet itself (or might meet: a quoted field held across chunk borders beyond
// plan.carry_limit bytes). With `join` a read that fails is met by the one-thread loop that
// parses on, which may return FEED_READ_FAILED (end->read_errno, and no csv_fini). `meter`, when
// not null, is told the bytes resolved so far. The file must not change while it is read.
// Worker threads block the signals that a program catches, so that these reach the thread
// that called, where they can end a system call that waits.
int feed_chunks(int fd, off_t base, off_t size, const parse_settings &settings,
                const segment_kind &kind, void *result, const chunk_plan &plan, progress *meter,
                feed_ending *end);

#endif
