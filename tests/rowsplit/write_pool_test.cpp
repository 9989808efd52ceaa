// rowsplit's writer threads in-process: many files, batches of every size handed over in a random
// order of files, through pools of one to four threads and bounds that make the hand-over wait.
// Each file must hold its batches in the order given; a file whose writes fail reports its first
// error and gets nothing after it; an abandoned pool writes nothing more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hard_inputs.h"
#include "temp_dir.h"
#include "write_pool.h"

namespace {

char *copy_of(const std::string &bytes, size_t capacity) {
    char *data = static_cast<char *>(malloc(capacity));
    memcpy(data, bytes.data(), bytes.size());
    return data;
}

TEST(WritePool, EachFileGetsItsBatchesInOrder) {
    const int rounds = kUnderThreadSanitizer ? 6 : 30;
    for (int round = 0; round < rounds; round++) {
        std::mt19937_64 rng(static_cast<uint64_t>(round));
        auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        const unsigned threads = 1 + static_cast<unsigned>(below(4));
        const size_t bound = below(2) ? 1u << 20 : 3000;  // the small one keeps the pool full
        write_pool *pool = start_write_pool(threads, bound);
        ASSERT_NE(pool, nullptr);
        TempDir dir;
        const size_t files = 1 + below(12);
        std::vector<int> fds;
        std::vector<std::string> want(files);
        for (size_t f = 0; f < files; f++) {
            fds.push_back(open(dir.file("f" + std::to_string(f)).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0600));
            ASSERT_GE(fds.back(), 0);
        }
        for (size_t i = 0, n = 50 + below(400); i < n; i++) {
            const size_t f = below(files);
            std::string bytes;
            for (size_t k = 0, len = 1 + below(i % 7 == 0 ? 70000 : 300); k < len; k++)
                bytes += static_cast<char>('a' + (i + k) % 26);
            const size_t capacity = bytes.size() + below(64);
            want[f] += bytes;
            ASSERT_TRUE(pool_write(pool, f, fds[f], copy_of(bytes, capacity), bytes.size(),
                                   capacity, nullptr));
            // Now and then a file is finished and its descriptor reopened, as the table does
            // when it gives a descriptor back.
            if (below(40) == 0) {
                EXPECT_EQ(pool_finish_file(pool, f), 0);
                close(fds[f]);
                fds[f] = open(dir.file("f" + std::to_string(f)).c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fds[f], 0);
            }
            // And a spare buffer, of the size asked for, is taken now and then.
            if (below(10) == 0) free(pool_buffer(pool, capacity));
        }
        for (size_t f = 0; f < files; f++) EXPECT_EQ(pool_finish_file(pool, f), 0);
        stop_write_pool(pool);
        for (size_t f = 0; f < files; f++) {
            close(fds[f]);
            EXPECT_EQ(dir.read("f" + std::to_string(f)), want[f])
                << "round " << round << " file " << f << " threads " << threads;
        }
    }
}

TEST(WritePool, AFailedWriteIsKeptAndTheFileGetsNothingMore) {
    write_pool *pool = start_write_pool(2, 1u << 20);
    ASSERT_NE(pool, nullptr);
    TempDir dir;
    dir.write("ro", "");
    int bad = open(dir.file("ro").c_str(), O_RDONLY);  // writes fail with EBADF
    int good = open(dir.file("ok").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(bad, 0);
    ASSERT_GE(good, 0);
    std::string want;
    for (int i = 0; i < 20; i++) {
        const std::string bytes = "line " + std::to_string(i) + "\n";
        want += bytes;
        ASSERT_TRUE(pool_write(pool, 0, bad, copy_of(bytes, 64), bytes.size(), 64, nullptr));
        ASSERT_TRUE(pool_write(pool, 1, good, copy_of(bytes, 64), bytes.size(), 64, nullptr));
    }
    EXPECT_EQ(pool_finish_file(pool, 0), EBADF);
    EXPECT_EQ(pool_finish_file(pool, 1), 0);
    EXPECT_EQ(pool_finish_file(pool, 7), 0);  // a file never handed anything
    stop_write_pool(pool);
    close(bad);
    close(good);
    EXPECT_EQ(dir.read("ok"), want);
}

TEST(WritePool, AnAbandonedPoolWritesNothingMore) {
    // The batches a pool still holds when it is abandoned are dropped; after pool_abandon no
    // thread writes through any descriptor, so the file can be closed at once.
    write_pool *pool = start_write_pool(1, 64u << 20);
    ASSERT_NE(pool, nullptr);
    TempDir dir;
    int fd = open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes(1000, 'x');
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(pool_write(pool, 0, fd, copy_of(bytes, 1024), bytes.size(), 1024, nullptr));
    pool_abandon(pool);
    const off_t written = lseek(fd, 0, SEEK_END);
    close(fd);
    usleep(20000);
    EXPECT_EQ(static_cast<off_t>(dir.read("f").size()), written);
    EXPECT_EQ(written % 1000, 0) << "a batch is written whole or not at all here";
    stop_write_pool(pool);
}

TEST(WritePool, AFullPoolGivesTheBatchBackWhenAStopComes) {
    // The first batch is more than a pipe holds, so its writer waits for a reader; with the pool
    // full, the second batch waits too, and a stop meanwhile hands it back untaken.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    write_pool *pool = start_write_pool(1, 1000);
    ASSERT_NE(pool, nullptr);
    const size_t big = 1u << 20;
    ASSERT_TRUE(
        pool_write(pool, 0, pipe_ends[1], copy_of(std::string(big, 'a'), big), big, big, nullptr));
    static bool (*always)(void) = [] { return true; };
    char *held = copy_of("b", 1);
    EXPECT_FALSE(pool_write(pool, 0, pipe_ends[1], held, 1, 1, always));
    free(held);
    std::string got;
    char buf[65536];
    while (got.size() < big) {
        ssize_t n = read(pipe_ends[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(pool_finish_file(pool, 0), 0);
    stop_write_pool(pool);
    close(pipe_ends[1]);
    EXPECT_EQ(read(pipe_ends[0], buf, sizeof buf), 0) << "nothing after the first batch";
    close(pipe_ends[0]);
    EXPECT_EQ(got, std::string(big, 'a'));
}

}  // namespace
