#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli.h"
#include "temp_dir.h"

namespace {

TEST(OneByteOption, GivesTheByteUnsigned) {
    EXPECT_EQ(one_byte_option(","), ',');
    EXPECT_EQ(one_byte_option("\t"), '\t');
    EXPECT_EQ(one_byte_option("\xff"), 0xff);
    // The two characters backslash and t, as typed in a shell, stand for a tab; a backslash
    // alone is itself.
    EXPECT_EQ(one_byte_option("\\t"), '\t');
    EXPECT_EQ(one_byte_option("\\"), '\\');
}

TEST(OneByteOptionDeathTest, AnyOtherLengthEndsTheProgram) {
    for (const char *arg : {"", ";;", "\xc3\xa9", "\\n", "\\tt", "t\\"}) {
        EXPECT_EXIT(one_byte_option(arg), testing::ExitedWithCode(1),
                    "^delimiter must be exactly one byte long\n$")
            << '"' << arg << '"';
    }
}

// Points file descriptor 1 at path, as a shell redirection would.
void stdout_to(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
    close(fd);
}

// Standard output with its reading end gone.
void stdout_to_broken_pipe() {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) _exit(99);
    close(fds[0]);
    close(fds[1]);
}

TEST(CheckStdoutDeathTest, FullDeviceIsAWriteError) {
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            stdout_to("/dev/full");
            puts("result");
            exit(0);
        },
        testing::ExitedWithCode(1), "^write error: No space left on device\n$");
}

TEST(CheckStdoutDeathTest, FailureEarlierInTheRunIsReportedOnce) {
    // More than a buffer's worth: the first failed write happens long before exit.
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            stdout_to("/dev/full");
            for (int i = 0; i < 20000; i++) fputs("0123456789\n", stdout);
            exit(0);
        },
        testing::ExitedWithCode(1), "^write error: No space left on device\n$");
}

TEST(CheckStdoutDeathTest, RunsAfterHandlersRegisteredLater) {
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            atexit([] { puts("written while exiting"); });
            stdout_to("/dev/full");
            exit(0);
        },
        testing::ExitedWithCode(1), "^write error: No space left on device\n$");
}

TEST(CheckStdoutDeathTest, ErrorExitKeepsItsMessageAndStatus) {
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            stdout_to("/dev/full");
            puts("partial result");
            fputs("some failure\n", stderr);
            exit(1);
        },
        testing::ExitedWithCode(1), "^some failure\nwrite error: No space left on device\n$");
}

TEST(CheckStdoutDeathTest, BrokenPipeIsQuiet) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_IGN);
            check_stdout_at_exit();
            stdout_to_broken_pipe();
            puts("nobody reads this");
            exit(0);
        },
        testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            check_stdout_at_exit();
            stdout_to_broken_pipe();
            puts("nobody reads this");
            exit(0);
        },
        testing::KilledBySignal(SIGPIPE), "^$");
}

TEST(CheckStdoutDeathTest, ClosedStdoutMattersOnlyWhenWrittenTo) {
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            close(1);
            fputs("nothing for standard output\n", stderr);
            exit(0);
        },
        testing::ExitedWithCode(0), "^nothing for standard output\n$");
    EXPECT_EXIT(
        {
            check_stdout_at_exit();
            close(1);
            puts("lost");
            exit(0);
        },
        testing::ExitedWithCode(1), "^write error: Bad file descriptor\n$");
}

TEST(CheckStdoutDeathTest, SuccessfulOutputArrivesAndKeepsTheStatus) {
    TempDir dir;
    const std::string path = dir.file("out");
    for (int status : {0, 3}) {
        EXPECT_EXIT(
            {
                check_stdout_at_exit();
                stdout_to(path.c_str());
                for (int i = 0; i < 1000; i++) printf("%d\n", i);
                exit(status);
            },
            testing::ExitedWithCode(status), "^$");
        std::string expected;
        for (int i = 0; i < 1000; i++) expected += std::to_string(i) + "\n";
        EXPECT_EQ(dir.read("out"), expected);
    }
}

struct Counts {
    unsigned long fields = 0;
    unsigned long records = 0;
};
Counts counts;

void count_field(void *, size_t, void *) { counts.fields++; }
void count_record(int, void *) { counts.records++; }

// tmpfile() would ignore TMPDIR; the file is unlinked at once and lives as long as its stream.
FILE *memory_stream(const std::string &bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "brindle-cli-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    unlink(name.c_str());
    FILE *f = fdopen(fd, "w+");
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    return f;
}

// A stdio stream's descriptor through the feed, without a progress display.
int feed_file(FILE *in, csv_parser *p, csv_field_callback cb1, csv_record_callback cb2, void *data,
              unsigned long *stop_offset) {
    return feed_descriptor(fileno(in), p, {cb1, cb2, data, nullptr}, stop_offset, nullptr, nullptr);
}

TEST(FeedParser, StopOffsetCountsEveryByteOfEarlierChunks) {
    // Bytes that pass before the stray quote, around and across the chunk borders.
    for (size_t before : {1, 1023, 1024, 1499, 2048, 5000, 131071, 131072, 131073, 300000}) {
        FILE *in = memory_stream(std::string(before, 'x') + "\"" + std::string(100, 'y'));
        csv_parser p;
        csv_init(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
        unsigned long stop = 12345;
        EXPECT_EQ(feed_file(in, &p, nullptr, nullptr, nullptr, &stop), FEED_PARSE_FAILED) << before;
        EXPECT_EQ(stop, before);
        EXPECT_EQ(csv_error(&p), CSV_STATUS_PARSE);
        csv_free(&p);
        fclose(in);
    }
}

TEST(FeedParser, ReadsToTheEndAndLeavesFiniToTheCaller) {
    struct {
        const char *record;
        size_t times;
    } cases[] = {
        {"a,b\n", 0},
        {"a,b\n", 256},  // exactly one chunk
        {"a,\"\n\"\n", 300},  // records and a quoted line feed straddle the chunk borders
        {"a,\"\n\"\n", 40000},  // and the borders of the much larger read blocks
    };
    for (const auto &c : cases) {
        std::string bytes;
        for (size_t i = 0; i < c.times; i++) bytes += c.record;
        FILE *in = memory_stream(bytes);
        csv_parser p;
        csv_init(&p, 0);
        counts = Counts();
        EXPECT_EQ(feed_file(in, &p, count_field, count_record, nullptr, nullptr), FEED_END);
        EXPECT_EQ(counts.records, c.times) << bytes.size();
        EXPECT_EQ(counts.fields, 2 * c.times) << bytes.size();
        csv_free(&p);
        fclose(in);
    }
    // Without a last terminator the final record is still held by the parser.
    FILE *in = memory_stream("a,b\nc,d");
    csv_parser p;
    csv_init(&p, 0);
    counts = Counts();
    EXPECT_EQ(feed_file(in, &p, count_field, count_record, nullptr, nullptr), 0);
    EXPECT_EQ(counts.records, 1u);
    EXPECT_EQ(counts.fields, 3u);
    csv_fini(&p, count_field, count_record, nullptr);
    EXPECT_EQ(counts.records, 2u);
    EXPECT_EQ(counts.fields, 4u);
    csv_free(&p);
    fclose(in);
}

TEST(FeedParser, ReadErrorReportsTheReadsOwnReason) {
    TempDir dir;
    FILE *in = fopen(dir.path().c_str(), "rb");
    ASSERT_NE(in, nullptr);
    csv_parser p;
    csv_init(&p, 0);
    errno = ENOENT;  // left over from something earlier
    EXPECT_EQ(feed_file(in, &p, nullptr, nullptr, nullptr, nullptr), FEED_READ_FAILED);
    EXPECT_EQ(errno, EISDIR);
    csv_free(&p);
    fclose(in);
}

// What a signal handler does: the flag is seen before the next piece is parsed.
static size_t fields_before_stop;
static void stop_after_first_field(void *, size_t, void *) {
    fields_before_stop++;
    feed_stop_requested = 1;
}

TEST(FeedParser, StopRequestEndsTheFeedAtTheNextBlock) {
    std::string bytes;
    for (int i = 0; i < 50000; i++) bytes += "abc\n";  // 200,000 bytes: two read blocks
    FILE *in = memory_stream(bytes);
    csv_parser p;
    csv_init(&p, 0);
    fields_before_stop = 0;
    EXPECT_EQ(feed_file(in, &p, stop_after_first_field, nullptr, nullptr, nullptr), FEED_STOPPED);
    // The block under way is finished, no later one is started: 128 KiB hold 32,768 fields.
    EXPECT_EQ(fields_before_stop, 32768u);
    feed_stop_requested = 0;
    csv_free(&p);
    fclose(in);
}

std::atomic<int> records_seen{0};
void note_record(int, void *) { records_seen++; }

TEST(FeedDescriptor, PipeIsParsedAsItsBytesArrive) {
    // The writer keeps the pipe open until the parser has reported the record it sent (or five
    // seconds have passed): a reader that waits for a full block would report it only at the
    // close.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    records_seen = 0;
    std::atomic<int> seen_while_open{0};
    std::thread writer([&] {
        ssize_t n = write(fds[1], "a,b\n", 4);
        (void)n;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (records_seen == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen_while_open = records_seen.load();
        close(fds[1]);
    });
    csv_parser p;
    csv_init(&p, 0);
    EXPECT_EQ(feed_descriptor(fds[0], &p, {nullptr, note_record, nullptr, nullptr}, nullptr,
                              nullptr, nullptr),
              FEED_END);
    writer.join();
    EXPECT_EQ(seen_while_open, 1);
    csv_free(&p);
    close(fds[0]);
}

TEST(FeedDescriptor, StopRequestWakesAWaitForInput) {
    // Nothing ever arrives and the pipe stays open: only the request can end the feed. It
    // comes as a signal to the reading thread, whose handler is request_feed_stop, both before
    // the feed starts waiting and while it waits.
    struct sigaction sa = {};
    struct sigaction old;
    sa.sa_handler = request_feed_stop;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    const pthread_t reader = pthread_self();
    for (int delay_ms : {0, 200}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        csv_parser p;
        csv_init(&p, 0);
        std::thread stopper([delay_ms, reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            pthread_kill(reader, SIGUSR1);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(feed_descriptor(fds[0], &p, {nullptr, nullptr, nullptr, nullptr}, nullptr,
                                  nullptr, nullptr),
                  FEED_STOPPED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        stopper.join();
        feed_stop_requested = 0;
        csv_free(&p);
        close(fds[0]);
        close(fds[1]);
    }
    sigaction(SIGUSR1, &old, nullptr);

    // With the request withdrawn, a later feed waits for its input again, and reads it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    records_seen = 0;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ssize_t n = write(fds[1], "a\n", 2);
        (void)n;
        close(fds[1]);
    });
    csv_parser p;
    csv_init(&p, 0);
    struct timespec cpu_before, cpu_after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
    EXPECT_EQ(feed_descriptor(fds[0], &p, {nullptr, note_record, nullptr, nullptr}, nullptr,
                              nullptr, nullptr),
              FEED_END);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
    writer.join();
    EXPECT_EQ(records_seen, 1);
    // It waited; it did not spin on the old wake-up for those 100 ms.
    double cpu = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) +
                 static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.05);
    csv_free(&p);
    close(fds[0]);
}

TEST(FeedDescriptor, SignalHandlerStopsAReadThatWouldBlock) {
    // The program's own way: request_feed_stop as the handler of a signal that arrives while
    // the feed waits on an open, empty pipe.
    EXPECT_EXIT(
        {
            struct sigaction sa = {};
            sa.sa_handler = request_feed_stop;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGALRM, &sa, nullptr);
            int fds[2];
            if (pipe(fds) != 0) _exit(3);
            alarm(1);
            csv_parser p;
            csv_init(&p, 0);
            int fed = feed_descriptor(fds[0], &p, {nullptr, nullptr, nullptr, nullptr}, nullptr,
                                      nullptr, nullptr);
            _exit(fed == FEED_STOPPED ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
