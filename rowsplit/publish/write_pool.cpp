#include "write_pool.h"

#include <pthread.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "output_file.h"
#include "thread_signals.h"

namespace {

struct batch {
    int fd;
    char *data;  // null for a sync request, which holds no bytes
    size_t n;
    size_t capacity;
};

struct file_queue {
    std::deque<batch> batches;
    int busy = 0;  // a writer has its front batch
    int error = 0;  // the first failed write's errno
    size_t unsent = 0;  // bytes written since the disk was last asked to take them
};

// Spares are kept up to this many bytes; beyond it a written batch's memory is released.
const size_t spare_bound = 2u << 20;

}  // namespace

struct write_pool {
    std::mutex mutex;
    std::condition_variable work;  // a file has batches to write, or the pool ends
    std::condition_variable done;  // batches were written
    std::vector<file_queue> files;
    std::deque<size_t> ready;  // files with batches and no writer
    size_t in_flight = 0;  // bytes handed over and not yet written
    size_t bound = 0;
    size_t unseen = 0;  // bytes handed over since a writer was last woken
    unsigned idle = 0;  // writers waiting for work
    std::multimap<size_t, char *> spares;  // by capacity
    size_t spare_bytes = 0;
    int ending = 0;
    bool writeback = true;  // the disk is asked to take each file's bytes as they are written
    std::vector<pthread_t> threads;
};

namespace {

// A writer is woken when this much has gathered, and then writes all of it, each file's batches
// in one writev(2): waking one for every batch would cost the handing thread a system call each.
const size_t wake_step = 512u << 10;

// At most this many of a file's batches go into one writev(2).
const size_t batches_at_once = 64;

// Writes the batches in order until all are written or a write fails (*error); *written counts
// the bytes that went out.
void write_batches(const batch *b, size_t count, int *error, size_t *written) {
    struct iovec parts[batches_at_once];
    size_t first = 0, skip = 0;  // the first batch not wholly written, and its bytes written
    while (first < count && *error == 0) {
        size_t n = 0;
        for (size_t i = first; i < count; i++, n++) {
            parts[n].iov_base = b[i].data + (i == first ? skip : 0);
            parts[n].iov_len = b[i].n - (i == first ? skip : 0);
        }
        ssize_t put = writev(b[first].fd, parts, static_cast<int>(n));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error = put < 0 ? errno : EIO;
            break;
        }
        size_t left = static_cast<size_t>(put);
        *written += left;
        while (first < count && left >= b[first].n - skip) {
            left -= b[first].n - skip;
            first++;
            skip = 0;
        }
        skip += left;
    }
}

void wake_writers(write_pool *p) {
    p->unseen = 0;
    p->work.notify_all();
}

// Nothing here may throw: a thread that did would end the process. The batches taken live on
// the stack, and where the queues find no memory the writer keeps the file or frees the batch.
void writer_main(write_pool *p) {
    batch taken[batches_at_once];
    std::unique_lock<std::mutex> lock(p->mutex);
    bool keep = false;  // the file just written has more batches and could not be queued again
    size_t f = 0;
    for (;;) {
        if (!keep) {
            if (p->ready.empty()) {
                if (p->ending) return;
                p->idle++;
                p->work.wait(lock, [p] { return p->ending || !p->ready.empty(); });
                p->idle--;
                continue;
            }
            f = p->ready.front();
            p->ready.pop_front();
        }
        keep = false;
        file_queue &q = p->files[f];
        size_t count = 0;
        bool sync = false;  // the batches taken end with a sync request
        while (!q.batches.empty() && count < batches_at_once && !sync) {
            taken[count++] = q.batches.front();
            q.batches.pop_front();
            sync = taken[count - 1].data == nullptr;
        }
        q.busy = 1;
        int error = q.error;
        size_t unsent = q.unsent;
        lock.unlock();
        const size_t with_bytes = sync ? count - 1 : count;
        if (with_bytes != 0) write_batches(taken, with_bytes, &error, &unsent);
        if (sync) {
            if (error == 0) error = sync_file(taken[count - 1].fd);
            unsent = 0;
        } else if (unsent >= writeback_step && p->writeback) {
            start_writeback(taken[0].fd);
            unsent = 0;
        }
        lock.lock();
        file_queue &after = p->files[f];  // the vector may have grown meanwhile
        after.busy = 0;
        after.error = error;
        after.unsent = unsent;
        if (!after.batches.empty()) {
            try {
                p->ready.push_back(f);
            } catch (const std::bad_alloc &) {
                keep = true;
            }
        }
        for (size_t i = 0; i < count; i++) {
            const batch &b = taken[i];
            p->in_flight -= b.capacity;
            bool kept = false;
            if (b.data != nullptr && p->spare_bytes + b.capacity <= spare_bound) {
                try {
                    p->spares.emplace(b.capacity, b.data);
                    p->spare_bytes += b.capacity;
                    kept = true;
                } catch (const std::bad_alloc &) {}
            }
            if (!kept) free(b.data);
        }
        p->done.notify_all();
    }
}

void *start_writer(void *arg) {
    writer_main(static_cast<write_pool *>(arg));
    return nullptr;
}

// Far below the 8 MiB a default thread reserves: under an address-space limit, reserving that
// for every writer failed runs that one thread would finish. A writer calls no deeper than
// writev(2) and fdatasync(2), with its batches (a few KiB) on the stack.
const size_t writer_stack_size = 256u << 10;

}  // namespace

write_pool *start_write_pool(unsigned threads, size_t bound, bool writeback) {
    // Its queues allocate as they are made (a deque takes its first block at once), so the
    // constructor, not only the allocation, may find no memory: the table then writes itself.
    write_pool *p = nullptr;
    try {
        p = new write_pool;
    } catch (const std::exception &) {
        return nullptr;
    }
    p->bound = bound;
    p->writeback = writeback;
    pthread_attr_t attr;
    try {
        p->threads.reserve(threads);
    } catch (const std::exception &) {
        threads = 0;
    }
    if (threads != 0 && pthread_attr_init(&attr) == 0) {
        pthread_attr_setstacksize(&attr, writer_stack_size);
        signals_held held;
        // A process or memory limit: the threads that started do the work.
        for (unsigned i = 0; i < threads; i++) {
            pthread_t t;
            if (pthread_create(&t, &attr, start_writer, p) != 0) break;
            p->threads.push_back(t);  // within the capacity reserved: cannot throw
        }
        pthread_attr_destroy(&attr);
    }
    if (p->threads.empty()) {
        delete p;
        return nullptr;
    }
    return p;
}

namespace {

// Queues a batch (or a sync request) after the file's others. Where the queues find no memory,
// the caller's thread writes it (or syncs) itself, once the file's batches before it are written.
bool queue_batch(write_pool *p, size_t file, const batch &b, bool (*stop)(void)) {
    std::unique_lock<std::mutex> lock(p->mutex);
    while (p->in_flight != 0 && p->in_flight + b.capacity > p->bound) {
        wake_writers(p);
        p->done.wait_for(lock, std::chrono::milliseconds(100));
        if (stop != nullptr && stop()) return false;
    }
    try {
        if (p->files.size() <= file) p->files.resize(file + 1);
        file_queue &q = p->files[file];
        const bool becomes_ready = q.batches.empty() && !q.busy;
        q.batches.push_back(b);
        if (becomes_ready) {
            // A batch queued for a file that no writer will look for would be waited for
            // forever below and when the file is finished: it is taken back out first.
            try {
                p->ready.push_back(file);
            } catch (const std::exception &) {
                p->files[file].batches.pop_back();
                throw;
            }
        }
    } catch (const std::exception &) {
        wake_writers(p);
        p->done.wait(lock, [&] {
            return file >= p->files.size() ||
                   (p->files[file].batches.empty() && !p->files[file].busy);
        });
        int error = file < p->files.size() ? p->files[file].error : 0;
        lock.unlock();
        size_t unsent = 0;
        if (b.data != nullptr)
            write_batches(&b, 1, &error, &unsent);
        else if (error == 0)
            error = sync_file(b.fd);
        free(b.data);
        lock.lock();
        if (file < p->files.size()) p->files[file].error = error;
        return true;
    }
    p->in_flight += b.capacity;
    p->unseen += b.data != nullptr ? b.n : wake_step;  // a sync request wakes a writer at once
    if (p->unseen >= wake_step && p->idle != 0) {
        // One more writer: those awake go on while batches are ready.
        p->unseen = 0;
        p->work.notify_one();
    }
    return true;
}

}  // namespace

bool pool_write(write_pool *p, size_t file, int fd, char *data, size_t n, size_t capacity,
                bool (*stop)(void)) {
    return queue_batch(p, file, batch{fd, data, n, capacity}, stop);
}

bool pool_sync(write_pool *p, size_t file, int fd, bool (*stop)(void)) {
    return queue_batch(p, file, batch{fd, nullptr, 0, 0}, stop);
}

char *pool_buffer(write_pool *p, size_t capacity) {
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        auto it = p->spares.find(capacity);
        if (it != p->spares.end()) {
            char *spare = it->second;
            p->spares.erase(it);
            p->spare_bytes -= capacity;
            return spare;
        }
    }
    return static_cast<char *>(malloc(capacity));
}

int pool_finish_file(write_pool *p, size_t file) {
    std::unique_lock<std::mutex> lock(p->mutex);
    if (file >= p->files.size()) return 0;
    wake_writers(p);
    p->done.wait(lock, [&] { return p->files[file].batches.empty() && !p->files[file].busy; });
    return p->files[file].error;
}

void pool_abandon(write_pool *p) {
    std::unique_lock<std::mutex> lock(p->mutex);
    for (file_queue &q : p->files) {
        for (const batch &b : q.batches) {
            p->in_flight -= b.capacity;
            free(b.data);
        }
        q.batches.clear();
    }
    p->ready.clear();
    p->done.wait(lock, [&] {
        for (const file_queue &q : p->files)
            if (q.busy) return false;
        return true;
    });
}

void stop_write_pool(write_pool *p) {
    if (p == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->ending = 1;
    }
    p->work.notify_all();
    for (pthread_t t : p->threads) pthread_join(t, nullptr);
    for (file_queue &q : p->files)
        for (const batch &b : q.batches) free(b.data);
    for (auto &spare : p->spares) free(spare.second);
    delete p;
}
