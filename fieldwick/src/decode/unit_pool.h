// Private to the library: worker threads that decode whole members ("units") handed to them in
// input order, so that the reading thread can take the results back in that order.
//
// 1. Units are taken from the queue in the order they were put in, and handed back only in that
//    order: unit_pool_wait gives the oldest.
// 2. A unit holds its own copy of the compressed bytes and a buffer for the decoded size its
//    headers stated or bound; a decoder that would write more fails it instead.
// 3. The queue holds at most `capacity` units: its owner bounds the memory in flight.
// 4. Only pthreads and malloc: the library has no C++ runtime.
//
// Glossary: a "unit" is one or more consecutive members of known sizes, decoded by one worker.
#ifndef FIELDWICK_DECODE_UNIT_POOL_H
#define FIELDWICK_DECODE_UNIT_POOL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct decode_unit {
    int format;  // CSV_FORMAT_GZIP (BGZF blocks) or CSV_FORMAT_ZSTD (one frame)
    unsigned char *in;  // the compressed bytes, owned, in_room long
    size_t in_len, in_room;
    unsigned char *out;  // room for the decoded bytes, owned, out_room long
    size_t out_cap;  // the decoded size the headers stated or bound (<= out_room)
    size_t out_room;
    int exact;  // the unit decodes to exactly out_cap bytes, not at most
    size_t out_len;  // the decoded bytes, once decoded
    int error;  // CSV_DECODE_* once decoded
    decode_unit *next_spare;  // its owner's list of units kept for reuse
};

struct unit_pool;

// Starts `threads` workers with a queue of `capacity` units; null when that fails.
unit_pool *unit_pool_start(unsigned threads, size_t capacity);
// Units queued and not yet taken back by unit_pool_wait.
size_t unit_pool_pending(const unit_pool *pool);
size_t unit_pool_capacity(const unit_pool *pool);
// Queues a unit (the pool does not own it); the caller has checked pending < capacity.
void unit_pool_put(unit_pool *pool, decode_unit *unit);
// Waits for the oldest queued unit to be decoded and takes it back out; null when none is queued.
decode_unit *unit_pool_wait(unit_pool *pool);
// Waits for the running units, stops the workers and frees the pool. Queued units that were not
// taken back are the caller's still.
void unit_pool_stop(unit_pool *pool);

// Decodes one unit on the calling thread with the given decoder states (made on demand and kept
// for the next unit); the workers call it, and it is the plain path the tests hold them against.
struct unit_decoders {
    void *inflate;  // an ISA-L inflate_state
    void *zstd;  // a ZSTD_DCtx
};
void decode_unit_now(decode_unit *unit, unit_decoders *decoders);
void unit_decoders_free(unit_decoders *decoders);

#ifdef __cplusplus
}
#endif

#endif
