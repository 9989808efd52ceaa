// csv_count_stream: counting an input that can only be read in order (a pipe, a decoder) on
// every core, with one pass's answer.
//
// Design note.
//  1. The calling thread reads the input into blocks, one after the other, into a ring of
//     `window` block buffers; workers summarise the blocks; the calling thread walks the
//     summaries in input order (combine.h).
//  2. A buffer is read into again only after its block has been walked: memory is the window's
//     buffers and the workers' parsers, whatever the input's size.
//  3. One thread, or no worker started, or fewer than two buffers: the calling thread
//     summarises each block itself. With one thread the input is one block: one pass.
//  4. After the walk has met a failure nothing more is read; one pass stops there too.
//  5. A block a worker could not summarise for lack of memory is summarised again by the
//     calling thread when it is walked.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "combine.h"
#include "pool.h"
#include "summarizer.h"

using namespace fieldwick_engine;

namespace {

enum slot_state { SLOT_FREE, SLOT_FILLED, SLOT_DONE };

struct slot {
    unsigned char *bytes;
    size_t length;
    uint64_t offset;
    int state;
    int error;
    csv_block_summary summary;
};

struct stream_run {
    pthread_mutex_t mutex;
    pthread_cond_t filled_cond, done_cond;
    slot *slots;
    size_t window;
    size_t filled;  // blocks filled so far
    size_t taken;  // blocks a worker has taken
    int closing;
    csv_settings settings;
    size_t piece_size;
    int counting;
};

// Summarises one block in pieces, so that no parser holds more than a piece (item 2).
int summarize(const csv_settings &s, size_t piece, int counting, slot &b) {
    summarizer sum;
    sum.start(s, b.offset, 0, counting);
    int error = 0;
    for (size_t at = 0; at < b.length && error == 0; at += piece) {
        size_t n = b.length - at < piece ? b.length - at : piece;
        if (!sum.feed(b.bytes + at, n)) error = ENOMEM;
    }
    sum.finish();
    b.summary = sum.summary();
    sum.release();
    return error;
}

void *work(void *arg) {
    stream_run &r = *static_cast<stream_run *>(arg);
    pthread_mutex_lock(&r.mutex);
    for (;;) {
        while (!r.closing && r.taken == r.filled) pthread_cond_wait(&r.filled_cond, &r.mutex);
        if (r.taken == r.filled) break;  // closing, nothing left
        slot &b = r.slots[r.taken++ % r.window];
        pthread_mutex_unlock(&r.mutex);
        int error = summarize(r.settings, r.piece_size, r.counting, b);
        pthread_mutex_lock(&r.mutex);
        b.error = error;
        b.state = SLOT_DONE;
        pthread_cond_broadcast(&r.done_cond);
    }
    pthread_mutex_unlock(&r.mutex);
    return nullptr;
}

// Reads up to n bytes, as many as the stream gives until n or its end: the bytes read, or -1
// with errno.
long fill(const csv_stream &in, unsigned char *buf, size_t n, const volatile int *stop) {
    size_t got = 0;
    while (got < n) {
        if (stop != nullptr && *stop) {
            errno = EINTR;
            return -1;
        }
        long k = in.read(in.ctx, buf + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<long>(got);
}

// The one-pass reading of item 3: one summariser over the whole input, piece by piece.
int count_alone(const csv_stream &in, const csv_settings &s, const run_plan &plan,
                walk_result *result) {
    unsigned char *buf = static_cast<unsigned char *>(malloc(plan.piece_size));
    if (buf == nullptr) return ENOMEM;
    summarizer sum;
    sum.start(s, 0, 0, plan.counting);
    int error = 0;
    uint64_t done = 0;
    for (;;) {
        long n = fill(in, buf, plan.piece_size, plan.stop);
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        if (!sum.feed(buf, static_cast<size_t>(n))) {
            error = ENOMEM;
            break;
        }
        done += static_cast<uint64_t>(n);
        if (plan.progress != nullptr) plan.progress(done, plan.progress_arg);
        const csv_block_summary &now = sum.summary();
        if (now.body[0].fail_at != 0) break;  // item 4
    }
    sum.finish();
    walk w;
    w.step(sum.summary(), nullptr);
    *result = w.result();
    sum.release();
    free(buf);
    return error;
}

}  // namespace

extern "C" int csv_count_stream(const csv_stream *in, const csv_settings *s, const csv_plan *plan,
                                csv_file_counts *out, uint64_t *size) {
    if (in == nullptr || in->read == nullptr || s == nullptr || out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    csv_plan stream_plan =
        plan != nullptr ? *plan : csv_plan{0, 0, 0, nullptr, nullptr, nullptr, 0};
    // Blocks of a stream wait in memory: smaller ones than a file's keep the window small.
    if (stream_plan.block_size == 0) stream_plan.block_size = 1u << 20;
    const run_plan p = plan_for(&stream_plan, 0);

    stream_run r;
    r.window = p.threads > 1 ? 2 * static_cast<size_t>(p.threads) + 2 : 0;
    r.slots = r.window > 0 ? static_cast<slot *>(calloc(r.window, sizeof(slot))) : nullptr;
    size_t buffers = 0;
    if (r.slots != nullptr)
        for (; buffers < r.window; buffers++) {
            r.slots[buffers].bytes = static_cast<unsigned char *>(malloc(p.block_size));
            if (r.slots[buffers].bytes == nullptr) {
                // Memory ran out: give one block back, for the parsers and the threads' stacks,
                // or the run would fail later where one pass would not.
                if (buffers > 2) free(r.slots[--buffers].bytes);
                break;
            }
        }
    walk_result result;
    int error = 0;
    if (buffers < 2) {
        for (size_t i = 0; i < buffers; i++) free(r.slots[i].bytes);
        free(r.slots);
        error = count_alone(*in, *s, p, &result);
    } else {
        r.window = buffers;
        r.filled = r.taken = 0;
        r.closing = 0;
        r.settings = *s;
        r.piece_size = p.piece_size;
        r.counting = p.counting;
        pthread_mutex_init(&r.mutex, nullptr);
        pthread_cond_init(&r.filled_cond, nullptr);
        pthread_cond_init(&r.done_cond, nullptr);
        size_t helpers = p.threads - 1 < buffers - 1 ? p.threads - 1 : buffers - 1;
        pthread_t *threads = static_cast<pthread_t *>(malloc(helpers * sizeof(pthread_t)));
        const size_t started = threads != nullptr ? start_threads(threads, helpers, work, &r) : 0;
        walk w;
        size_t walked = 0;
        // Waits for block `walked` and walks it (item 1).
        auto walk_next = [&]() {
            slot &b = r.slots[walked % r.window];
            pthread_mutex_lock(&r.mutex);
            while (b.state != SLOT_DONE) pthread_cond_wait(&r.done_cond, &r.mutex);
            pthread_mutex_unlock(&r.mutex);
            // A worker that met a memory failure leaves its block here: this thread, which one
            // pass would read it on, summarises it again (item 3), so that a limit one thread
            // lives under never changes the answer.
            if (b.error == ENOMEM) b.error = summarize(*s, p.piece_size, p.counting, b);
            if (b.error != 0 && error == 0) error = b.error;
            // Blocks are summarised at the offsets given: one that does not fit is a fault here.
            if (!w.step(b.summary, nullptr) && error == 0) error = EINVAL;
            pthread_mutex_lock(&r.mutex);
            b.state = SLOT_FREE;
            pthread_mutex_unlock(&r.mutex);
            walked++;
            if (p.progress != nullptr) p.progress(w.result().size, p.progress_arg);
        };
        uint64_t offset = 0;
        for (size_t k = 0; error == 0 && w.result().status == 0; k++) {
            if (k >= r.window) walk_next();  // the buffer's block before (item 2)
            if (error != 0 || w.result().status != 0) break;
            slot &b = r.slots[k % r.window];
            long n = fill(*in, b.bytes, p.block_size, p.stop);
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) break;
            b.length = static_cast<size_t>(n);
            b.offset = offset;
            offset += b.length;
            if (started == 0) {
                b.error = summarize(*s, p.piece_size, p.counting, b);  // item 3
                b.state = SLOT_DONE;
            } else {
                pthread_mutex_lock(&r.mutex);
                b.state = SLOT_FILLED;
                r.filled = k + 1;
                pthread_cond_signal(&r.filled_cond);
                pthread_mutex_unlock(&r.mutex);
            }
            if (b.length < p.block_size) break;  // the end of the input
        }
        // Every block handed out is walked, or at least waited for, before the buffers go.
        size_t handed = 0;
        pthread_mutex_lock(&r.mutex);
        for (size_t i = 0; i < r.window; i++)
            if (r.slots[i].state != SLOT_FREE) handed++;
        pthread_mutex_unlock(&r.mutex);
        for (size_t i = 0; i < handed; i++) walk_next();
        pthread_mutex_lock(&r.mutex);
        r.closing = 1;
        pthread_cond_broadcast(&r.filled_cond);
        pthread_mutex_unlock(&r.mutex);
        for (size_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);
        free(threads);
        pthread_cond_destroy(&r.filled_cond);
        pthread_cond_destroy(&r.done_cond);
        pthread_mutex_destroy(&r.mutex);
        for (size_t i = 0; i < r.window; i++) free(r.slots[i].bytes);
        free(r.slots);
        result = w.result();
    }
    if (error != 0) {
        *out = csv_file_counts{0, 0, 0, 0};
        errno = error;
        return -1;
    }
    *out = finish_walk(result, *s);
    if (size != nullptr) *size = result.size;
    return 0;
}
