// The file-level operations of fieldwick.h: counting a file, its split points, and the block
// summaries of a distributed run. All are summaries of blocks combined in order (combine.h).
//
// Design note.
//  1. One thread is one block: then the summary is one counting pass, dropping held bytes as
//     every thread does, and the plain reference of the threaded run.
//  2. A run that met an allocation failure on several threads is run again on one, after it has
//     given back everything it held.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "combine.h"
#include "pool.h"
#include "summarizer.h"

using namespace fieldwick_engine;

namespace {

// The bytes of fd from its offset to its end: 1 for a regular file (pread reaches any part of
// it), 0 for anything else, -1 with errno.
int stretch_of(int fd, uint64_t *base, uint64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    off_t at = S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
    if (at < 0) return 0;
    *base = static_cast<uint64_t>(at);
    *size = st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
    return 1;
}

long read_descriptor(void *ctx, void *buf, size_t n) {
    return static_cast<long>(read(*static_cast<int *>(ctx), buf, n));
}

// Summarises the stretch in `blocks` blocks cut evenly, into a new array the caller frees.
csv_block_summary *summaries_of(int fd, uint64_t base, uint64_t size, size_t blocks,
                                const csv_settings &s, run_plan plan, int count_lines) {
    uint64_t *offsets = static_cast<uint64_t *>(malloc(blocks * sizeof(uint64_t)));
    csv_block_summary *out =
        static_cast<csv_block_summary *>(malloc(blocks * sizeof(csv_block_summary)));
    int done = -1;
    if (offsets != nullptr && out != nullptr) {
        for (size_t i = 0; i < blocks; i++)
            offsets[i] = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / blocks);
        done = summarize_file(fd, base, size, offsets, blocks, s, plan, count_lines, out);
        if (done != 0 && errno == ENOMEM && plan.threads > 1) {
            // Item 2: a memory failure on one thread is one pass's own.
            plan.threads = 1;
            done = summarize_file(fd, base, size, offsets, blocks, s, plan, count_lines, out);
        }
    } else {
        errno = ENOMEM;
    }
    free(offsets);
    if (done != 0) {
        int saved = errno;
        free(out);
        errno = saved;
        return nullptr;
    }
    return out;
}

size_t block_count(uint64_t size, const run_plan &plan) {
    if (plan.threads < 2 || size == 0) return 1;  // item 1
    return static_cast<size_t>((size + plan.block_size - 1) / plan.block_size);
}

int open_file(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void close_keeping_errno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

}  // namespace

extern "C" {

int csv_count_fd(int fd, const csv_settings *s, const csv_plan *plan, csv_file_counts *out) {
    if (s == nullptr || out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    uint64_t base, size;
    const int regular = stretch_of(fd, &base, &size);
    if (regular < 0) return -1;
    if (!regular) {
        csv_stream in = {&fd, read_descriptor};
        return csv_count_stream(&in, s, plan, out, nullptr);
    }
    run_plan p = plan_for(plan, size);
    size_t blocks = block_count(size, p);
    if (blocks < 2) p.threads = 1;
    csv_block_summary *sums = summaries_of(fd, base, size, blocks, *s, p, 0);
    if (sums == nullptr) return -1;
    walk_result r;
    walk_summaries(sums, blocks, nullptr, &r);
    free(sums);
    *out = finish_walk(r, *s);
    return 0;
}

int csv_count_path(const char *path, const csv_settings *s, unsigned threads,
                   csv_file_counts *out) {
    int fd = open_file(path);
    if (fd < 0) return -1;
    csv_plan plan = {threads, 0, 0, nullptr, nullptr, nullptr, 0};
    int done = csv_count_fd(fd, s, &plan, out);
    close_keeping_errno(fd);
    return done;
}

size_t csv_split_points(const char *path, size_t n, const csv_settings *s, csv_byte_range *out) {
    if (s == nullptr || (out == nullptr && n > 0)) {
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    int fd = open_file(path);
    if (fd < 0) return static_cast<size_t>(-1);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errno == 0 || S_ISDIR(st.st_mode)) errno = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        close_keeping_errno(fd);
        return static_cast<size_t>(-1);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (n == 0 || size == 0) {
        close(fd);
        return 0;
    }
    if (n > size) n = static_cast<size_t>(size);
    if (!lines_cut_records(s->delimiter, s->quote)) n = 1;
    size_t found = 0;
    if (n == 1) {
        out[found++] = csv_byte_range{0, size};
    } else {
        // Each range is cut into sub-blocks that keep every thread busy; range i begins where
        // its first sub-block does.
        run_plan p = plan_for(nullptr, size);
        size_t per = block_count(size, p) / n + 1;
        if (per > size / n) per = 1;
        const size_t blocks = n * per;
        csv_block_summary *sums = summaries_of(fd, 0, size, blocks, *s, p, 0);
        csv_block_bounds *bounds =
            sums != nullptr ? static_cast<csv_block_bounds *>(malloc(blocks * sizeof *bounds))
                            : nullptr;
        if (bounds == nullptr) {
            if (sums != nullptr) errno = ENOMEM;
            int saved = errno;
            free(sums);
            close(fd);
            errno = saved;
            return static_cast<size_t>(-1);
        }
        walk_result r;
        walk_summaries(sums, blocks, bounds, &r);
        for (size_t i = 0; i < n; i++) {
            const uint64_t begin = bounds[i * per].begin;
            const uint64_t end = i + 1 < n ? bounds[(i + 1) * per].begin : size;
            if (begin < end) out[found++] = csv_byte_range{begin, end};
        }
        free(bounds);
        free(sums);
    }
    close(fd);
    return found;
}

int csv_summarize_block(const void *bytes, size_t length, uint64_t offset, const csv_settings *s,
                        csv_block_summary *out) {
    if ((bytes == nullptr && length > 0) || s == nullptr || out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    summarizer sum;
    sum.start(*s, offset, 1);
    bool fed = sum.feed(static_cast<const unsigned char *>(bytes), length);
    sum.finish();
    *out = sum.summary();
    sum.release();
    if (!fed) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int csv_combine_summaries(const csv_block_summary *s, size_t n, csv_block_bounds *out) {
    if ((s == nullptr || out == nullptr) && n > 0) {
        errno = EINVAL;
        return -1;
    }
    walk_result r;
    return walk_summaries(s, n, out, &r);
}

}  // extern "C"
