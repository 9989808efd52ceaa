// rowsplit's writer threads when the memory for their queues runs out: each allocation the pool
// makes through operator new fails in turn, once, while batches for many files are handed over.
// Every hand-over must return and every file must still get its batches in order; a batch queued
// where no writer would look for it left the caller waiting forever (the alarm ends such a run).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "publish/write_pool.h"
#include "temp_dir.h"

namespace {

// The allocation that is to fail, counting down; 0 when none is.
std::atomic<long> fail_in{0};

}  // namespace

void *operator new(size_t n) {
    long left = fail_in.load();
    while (left > 0 && !fail_in.compare_exchange_weak(left, left - 1)) {}
    if (left == 1) throw std::bad_alloc();
    void *p = malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// The replacement pair allocates with malloc, so it frees with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

TEST(WritePoolNoMemory, EveryHandOverReturnsAndEveryFileGetsItsBatches) {
    // As many files as the descriptor limit leaves room for (the equality runs go under 32).
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const size_t room = limit.rlim_cur > 24 ? static_cast<size_t>(limit.rlim_cur) - 16 : 8;
    const size_t files = room < 70 ? room : 70, rounds = 3;
    // Until a run in which the allocation to fail was never reached: every one has failed once.
    bool reached = true;
    for (long n = 1; reached; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        alarm(20);  // a hang ends the test program
        TempDir dir;
        std::vector<int> fds;
        for (size_t f = 0; f < files; f++) {
            fds.push_back(open(dir.file("f" + std::to_string(f)).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0600));
            ASSERT_GE(fds.back(), 0);
        }
        write_pool *pool = start_write_pool(1, 1u << 20);
        ASSERT_NE(pool, nullptr);
        fail_in = n;
        for (size_t r = 0; r < rounds; r++) {
            for (size_t f = 0; f < files; f++) {
                const std::string bytes = std::to_string(r) + "\n";
                char *data = static_cast<char *>(malloc(8));
                memcpy(data, bytes.data(), bytes.size());
                ASSERT_TRUE(pool_write(pool, f, fds[f], data, bytes.size(), 8, nullptr));
            }
        }
        for (size_t f = 0; f < files; f++) EXPECT_EQ(pool_finish_file(pool, f), 0);
        reached = fail_in.exchange(0) == 0;
        stop_write_pool(pool);
        for (size_t f = 0; f < files; f++) {
            close(fds[f]);
            EXPECT_EQ(dir.read("f" + std::to_string(f)), "0\n1\n2\n") << "file " << f;
        }
        alarm(0);
    }
}

}  // namespace
