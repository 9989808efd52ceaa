// Worker threads for units of known size. See unit_pool.h.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "fieldwick.h"
#include "unit_pool.h"

// Slots head to head + count - 1, modulo capacity, hold queued units; workers have taken the first
// next_taken of them, so next_taken never exceeds count. With capacity 4, head 3, count 3 and
// next_taken 1, slots 3, 0 and 1 are queued and the next worker takes slot 0. The lock guards
// these fields, but not a unit's contents while it is decoded.
struct unit_pool {
    pthread_mutex_t lock;
    pthread_cond_t work;  // a unit was queued, or the pool is stopping
    pthread_cond_t done;  // a unit was decoded
    decode_unit **ring;  // queued units, oldest at head
    unsigned char *finished;  // per ring slot: decoded
    size_t capacity, head, count;
    size_t next_taken;  // units from head on that a worker has taken: the next is head+this
    int stopping;
    pthread_t *workers;
    unsigned started;
};

namespace {

// Every member of a BGZF unit through one inflate state; the unit's sizes say where each ends.
void decode_gzip_unit(decode_unit *u, unit_decoders *d) {
    if (!d->inflate && !(d->inflate = malloc(sizeof(inflate_state)))) {
        u->error = CSV_DECODE_NOMEM;
        return;
    }
    inflate_state *s = static_cast<inflate_state *>(d->inflate);
    size_t in_at = 0, out_at = 0;
    while (in_at < u->in_len) {
        // The init clears crc_flag, so the gzip mode has to be set again for each member; without
        // it the gzip header would be read as deflate data.
        isal_inflate_init(s);
        s->crc_flag = ISAL_GZIP;
        s->next_in = u->in + in_at;
        s->avail_in = (uint32_t)(u->in_len - in_at);
        s->next_out = u->out + out_at;
        s->avail_out = (uint32_t)(u->out_cap - out_at);
        uint32_t offered_in = s->avail_in, offered_out = s->avail_out;
        int rc = isal_inflate(s);
        if (rc == ISAL_INCORRECT_CHECKSUM) {
            u->error = CSV_DECODE_CHECKSUM;
            return;
        }
        // All remaining input and room were offered at once, so a member that has not finished
        // here was cut short or needs more than out_cap.
        if (rc < 0 || s->block_state != ISAL_BLOCK_FINISH) {
            u->error = CSV_DECODE_CORRUPT;
            return;
        }
        in_at += offered_in - s->avail_in;
        out_at += offered_out - s->avail_out;
    }
    u->out_len = out_at;
    // Fewer bytes than out_cap count as a checksum failure, whatever exact says: 900 decoded of
    // 1000 gives CSV_DECODE_CHECKSUM.
    u->error = out_at == u->out_cap ? CSV_DECODE_OK : CSV_DECODE_CHECKSUM;
}

void decode_zstd_unit(decode_unit *u, unit_decoders *d) {
    if (!d->zstd && !(d->zstd = ZSTD_createDCtx())) {
        u->error = CSV_DECODE_NOMEM;
        return;
    }
    size_t rc = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx *>(d->zstd), u->out, u->out_cap, u->in,
                                    u->in_len);
    if (ZSTD_isError(rc)) {
        u->error = ZSTD_getErrorCode(rc) == ZSTD_error_checksum_wrong ? CSV_DECODE_CHECKSUM
                                                                      : CSV_DECODE_CORRUPT;
        return;
    }
    u->out_len = rc;
    // Where out_cap is only a bound, 900 bytes of 1000 pass; with exact set they are corrupt.
    u->error = !u->exact || rc == u->out_cap ? CSV_DECODE_OK : CSV_DECODE_CORRUPT;
}

// Each worker owns its decoder states, so the lock is held only to take a unit and to mark it
// finished. Once stopping is set, the workers still decode what is queued before they leave.
void *worker_main(void *arg) {
    unit_pool *pool = static_cast<unit_pool *>(arg);
    unit_decoders decoders = {nullptr, nullptr};
    pthread_mutex_lock(&pool->lock);
    for (;;) {
        while (!pool->stopping && pool->next_taken == pool->count)
            pthread_cond_wait(&pool->work, &pool->lock);
        if (pool->next_taken == pool->count) break;  // stopping, and nothing left to decode
        // The slot is fixed under the lock because head may move on while the unit decodes. It
        // cannot be reused in that time: unit_pool_wait does not pass an unfinished slot.
        size_t slot = (pool->head + pool->next_taken++) % pool->capacity;
        decode_unit *u = pool->ring[slot];
        pthread_mutex_unlock(&pool->lock);
        decode_unit_now(u, &decoders);
        pthread_mutex_lock(&pool->lock);
        pool->finished[slot] = 1;
        pthread_cond_broadcast(&pool->done);
    }
    pthread_mutex_unlock(&pool->lock);
    unit_decoders_free(&decoders);
    return nullptr;
}

}  // namespace

void decode_unit_now(decode_unit *unit, unit_decoders *decoders) {
    if (unit->format == CSV_FORMAT_GZIP)
        decode_gzip_unit(unit, decoders);
    else
        decode_zstd_unit(unit, decoders);
}

void unit_decoders_free(unit_decoders *decoders) {
    free(decoders->inflate);
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(decoders->zstd));
    decoders->inflate = decoders->zstd = nullptr;
}

unit_pool *unit_pool_start(unsigned threads, size_t capacity) {
    unit_pool *pool = static_cast<unit_pool *>(calloc(1, sizeof(unit_pool)));
    if (!pool) return nullptr;
    pool->capacity = capacity;
    pool->ring = static_cast<decode_unit **>(calloc(capacity, sizeof(decode_unit *)));
    pool->finished = static_cast<unsigned char *>(calloc(capacity, 1));
    pool->workers = static_cast<pthread_t *>(calloc(threads, sizeof(pthread_t)));
    if (!pool->ring || !pool->finished || !pool->workers) {
        free(pool->ring);
        free(pool->finished);
        free(pool->workers);
        free(pool);
        return nullptr;
    }
    pthread_mutex_init(&pool->lock, nullptr);
    pthread_cond_init(&pool->work, nullptr);
    pthread_cond_init(&pool->done, nullptr);
    // The decoders keep their tables on the heap; a small stack is enough.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)256 << 10);
    for (unsigned i = 0; i < threads; i++) {
        // A failed create is accepted as long as one worker runs; started counts the real threads,
        // the only ones unit_pool_stop may join.
        if (pthread_create(&pool->workers[pool->started], &attr, worker_main, pool) != 0) break;
        pool->started++;
    }
    pthread_attr_destroy(&attr);
    if (pool->started == 0) {
        unit_pool_stop(pool);
        errno = EAGAIN;
        return nullptr;
    }
    return pool;
}

// Read without the lock: only unit_pool_put and unit_pool_wait change count, so the value holds
// for a thread that alone makes those calls.
size_t unit_pool_pending(const unit_pool *pool) { return pool->count; }
size_t unit_pool_capacity(const unit_pool *pool) { return pool->capacity; }

void unit_pool_put(unit_pool *pool, decode_unit *unit) {
    pthread_mutex_lock(&pool->lock);
    // With head 3, count 2 and capacity 4 the unit goes to slot 1. In a full ring this would be
    // head itself, overwriting the oldest unit.
    size_t slot = (pool->head + pool->count) % pool->capacity;
    pool->ring[slot] = unit;
    pool->finished[slot] = 0;
    pool->count++;
    pthread_cond_signal(&pool->work);
    pthread_mutex_unlock(&pool->lock);
}

decode_unit *unit_pool_wait(unit_pool *pool) {
    pthread_mutex_lock(&pool->lock);
    decode_unit *u = nullptr;
    if (pool->count > 0) {
        while (!pool->finished[pool->head]) pthread_cond_wait(&pool->done, &pool->lock);
        u = pool->ring[pool->head];
        pool->head = (pool->head + 1) % pool->capacity;
        pool->count--;
        // next_taken counts from head, so it drops as head advances; it is at least 1 here, since
        // a finished unit was taken.
        pool->next_taken--;
    }
    pthread_mutex_unlock(&pool->lock);
    return u;
}

void unit_pool_stop(unit_pool *pool) {
    pthread_mutex_lock(&pool->lock);
    // Changed under the lock, so a worker between its test and its wait cannot miss the broadcast.
    pool->stopping = 1;
    pthread_cond_broadcast(&pool->work);
    pthread_mutex_unlock(&pool->lock);
    for (unsigned i = 0; i < pool->started; i++) pthread_join(pool->workers[i], nullptr);
    pthread_mutex_destroy(&pool->lock);
    pthread_cond_destroy(&pool->work);
    pthread_cond_destroy(&pool->done);
    free(pool->ring);
    free(pool->finished);
    free(pool->workers);
    free(pool);
}
