// Private to the library: summarising the blocks of a file on a pool of threads.
//
// Design note.
//  1. The calling thread is one of the workers, so a run with no thread started still ends,
//     with the answer of a run on one thread.
//  2. Threads start with small stacks; one that cannot start, or cannot get its read buffer,
//     leaves its blocks to the others. Nothing else changes.
//  3. Workers take blocks in order from one counter and write each summary into its own slot:
//     the slots are combined after every worker has ended, in input order.
//  4. A worker that meets an allocation failure in a parser gives up its block; the run then
//     fails with ENOMEM and the caller tries fewer threads, after everything here is freed.
#ifndef FIELDWICK_ENGINE_POOL_H
#define FIELDWICK_ENGINE_POOL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "fieldwick.h"

namespace fieldwick_engine {

// The defaults of csv_plan, and the plan of one run.
struct run_plan {
    unsigned threads;
    size_t block_size;
    size_t piece_size;
    const volatile int *stop;
    void (*progress)(uint64_t done, void *arg);
    void *progress_arg;
    int counting;  // csv_plan.check_only's opposite
};
run_plan plan_for(const csv_plan *plan, uint64_t size);

// Starts up to n threads running fn(arg), with small stacks and the signals blocked (so that
// signals reach the calling thread, where a handler can set the stop flag or end a system call
// that waits). Returns how many started: a thread that cannot start ends the starting.
size_t start_threads(pthread_t *threads, size_t n, void *(*fn)(void *), void *arg);

// Summarises the `size` bytes of fd from `base` in `blocks` blocks, block i from offset
// offsets[i] (relative to base; offsets[0] is 0, the last block runs to size). 0, or -1 with
// errno (a read failed or met the file's end early, EINTR on a stop, ENOMEM).
int summarize_file(int fd, uint64_t base, uint64_t size, const uint64_t *offsets, size_t blocks,
                   const csv_settings &s, const run_plan &plan, int count_lines,
                   csv_block_summary *out);

}  // namespace fieldwick_engine

#endif
