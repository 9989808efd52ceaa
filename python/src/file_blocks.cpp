/*
 * Reads a file in fixed-size blocks and summarises each independently, so threads can share the
 * work while results stay in file order. summarize_file gives out block numbers, and
 * summarize_range does the reading and reports errors as errno values.
 */
#include "file_blocks.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace fwpy {

int summarize_range(int fd, std::uint64_t begin, std::uint64_t end, const csv_settings &s,
                    std::vector<unsigned char> &buf, csv_block_summary &out) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    buf.resize(n);
    for (std::size_t at = 0; at < n;) {
        // pread takes its own offset, so threads can share fd; a short read just continues from
        // at.
        const ssize_t got = ::pread(fd, buf.data() + at, n - at, static_cast<off_t>(begin + at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;  // EIO: the file is shorter than it was
        at += static_cast<std::size_t>(got);
    }
    return csv_summarize_block(buf.data(), n, begin, &s, &out) == 0 ? 0 : EINVAL;
}

int summarize_file(int fd, std::uint64_t size, std::uint64_t block, std::size_t threads,
                   const csv_settings &s, std::vector<csv_block_summary> &out) {
    // Rounds up, so block must not be 0: size 10 with block 4 gives 3 blocks, the last being [8,
    // 10). An empty file still gets one summary, of an empty range.
    const std::size_t blocks = static_cast<std::size_t>(size / block + (size % block != 0));
    out.assign(blocks ? blocks : 1, csv_block_summary{});
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto work = [&] {
        std::vector<unsigned char> buf;
        // The atomic counter gives each index to one worker, which alone writes out[i], so no lock
        // is needed. A failure does not stop the other blocks.
        for (std::size_t i; (i = next++) < out.size();) {
            const std::uint64_t begin = block * i,
                                end = begin + block < size ? begin + block : size;
            if (const int err = summarize_range(fd, begin, end, s, buf, out[i])) failed = err;
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads && t < out.size(); ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    // The calling thread works too, so the job finishes even when no thread could start.
    work();
    for (std::thread &t : pool) t.join();
    return failed;
}

}  // namespace fwpy
