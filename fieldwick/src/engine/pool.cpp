#include "pool.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "summarizer.h"

namespace fieldwick_engine {

namespace {

// Enough for the parse and the summariser's parsers, far below the 8 MiB a default thread
// reserves: under an address-space limit the reservations alone would fail the run.
const size_t STACK_SIZE = 256u << 10;

struct run {
    int fd;
    uint64_t base, size;
    const uint64_t *offsets;
    size_t blocks;
    csv_settings settings;
    run_plan plan;
    int count_lines;
    csv_block_summary *out;
    size_t next;  // the next block to take (atomic)
    size_t done_bytes;  // bytes of the blocks done (atomic)
    int failure;  // the first errno (atomic); stops the others
};

uint64_t block_end(const run &r, size_t k) { return k + 1 < r.blocks ? r.offsets[k + 1] : r.size; }

// Reads up to `want` bytes at `pos`, retrying interrupted and short reads; 0 at an early end.
int read_piece(int fd, unsigned char *buf, size_t want, uint64_t pos) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, buf + got, want - got, static_cast<off_t>(pos + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the file shrank while it was read
        got += static_cast<size_t>(n);
    }
    return 0;
}

void fail(run &r, int error) {
    int none = 0;
    __atomic_compare_exchange_n(&r.failure, &none, error, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
}

int summarize_block(run &r, size_t k, unsigned char *buf) {
    summarizer sum;
    const uint64_t begin = r.offsets[k], end = block_end(r, k);
    sum.start(r.settings, begin, r.count_lines, r.plan.counting);
    int error = 0;
    for (uint64_t pos = begin; pos < end && error == 0;) {
        if (__atomic_load_n(&r.failure, __ATOMIC_RELAXED) != 0) break;
        if (r.plan.stop != nullptr && *r.plan.stop) {
            error = EINTR;
            break;
        }
        size_t want =
            end - pos < r.plan.piece_size ? static_cast<size_t>(end - pos) : r.plan.piece_size;
        error = read_piece(r.fd, buf, want, r.base + pos);
        if (error == 0 && !sum.feed(buf, want)) error = ENOMEM;
        pos += want;
    }
    sum.finish();
    r.out[k] = sum.summary();
    sum.release();
    return error;
}

void *work(void *arg) {
    run &r = *static_cast<run *>(arg);
    unsigned char *buf = static_cast<unsigned char *>(malloc(r.plan.piece_size));
    if (buf == nullptr) return nullptr;  // the others take its blocks (item 2)
    for (;;) {
        if (__atomic_load_n(&r.failure, __ATOMIC_RELAXED) != 0) break;
        size_t k = __atomic_fetch_add(&r.next, 1, __ATOMIC_RELAXED);
        if (k >= r.blocks) break;
        int error = summarize_block(r, k, buf);
        if (error != 0) {
            fail(r, error);
            break;
        }
        __atomic_fetch_add(&r.done_bytes, static_cast<size_t>(block_end(r, k) - r.offsets[k]),
                           __ATOMIC_RELAXED);
    }
    free(buf);
    return nullptr;
}

}  // namespace

}  // namespace fieldwick_engine

extern "C" unsigned csv_available_cpus(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace fieldwick_engine {

size_t start_threads(pthread_t *threads, size_t n, void *(*fn)(void *), void *arg) {
    pthread_attr_t attr;
    if (n == 0 || pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setstacksize(&attr, STACK_SIZE);
    // Every signal but those a fault raises, which must still reach the thread at fault.
    sigset_t all, before;
    sigfillset(&all);
    static const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
    for (int sig : faults) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    size_t started = 0;
    for (; started < n; started++)
        if (pthread_create(&threads[started], &attr, fn, arg) != 0) break;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    return started;
}

run_plan plan_for(const csv_plan *plan, uint64_t size) {
    run_plan p{0, 0, 0, nullptr, nullptr, nullptr, 1};
    if (plan != nullptr)
        p = run_plan{plan->threads,  plan->block_size,   plan->piece_size, plan->stop,
                     plan->progress, plan->progress_arg, !plan->check_only};
    if (p.threads == 0) p.threads = csv_available_cpus();
    if (p.block_size == 0) {
        // Measured best on a 1 GiB file; a huge input gets larger blocks, so that the summaries
        // (about 500 bytes each) stay a small part of the memory a run takes.
        p.block_size = 4u << 20;
        while (size / p.block_size > 65536) p.block_size *= 2;
    }
    if (p.piece_size == 0) p.piece_size = 64u << 10;
    return p;
}

int summarize_file(int fd, uint64_t base, uint64_t size, const uint64_t *offsets, size_t blocks,
                   const csv_settings &s, const run_plan &plan, int count_lines,
                   csv_block_summary *out) {
    run r{fd, base, size, offsets, blocks, s, plan, count_lines, out, 0, 0, 0};
    size_t helpers = plan.threads > blocks ? blocks : plan.threads;
    helpers = helpers > 0 ? helpers - 1 : 0;
    pthread_t *threads =
        helpers > 0 ? static_cast<pthread_t *>(malloc(helpers * sizeof(pthread_t))) : nullptr;
    if (threads == nullptr) helpers = 0;
    const size_t started = threads != nullptr ? start_threads(threads, helpers, work, &r) : 0;
    if (plan.progress == nullptr) {
        work(&r);
    } else {
        // The calling thread reports, then works: the progress callback runs on it alone.
        if (started > 0) {
            while (__atomic_load_n(&r.next, __ATOMIC_RELAXED) < blocks &&
                   __atomic_load_n(&r.failure, __ATOMIC_RELAXED) == 0) {
                plan.progress(__atomic_load_n(&r.done_bytes, __ATOMIC_RELAXED), plan.progress_arg);
                usleep(10 * 1000);  // the callback draws at its own pace
            }
        }
        work(&r);
    }
    for (size_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);
    free(threads);
    if (plan.progress != nullptr) plan.progress(r.done_bytes, plan.progress_arg);
    int failure = r.failure;
    if (failure == 0 && r.next < blocks) failure = ENOMEM;  // no worker had a buffer
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}

}  // namespace fieldwick_engine
