// Design note.
//  1. A stop request is seen before every read and after every block; a read that would wait
//     for a pipe or a terminal waits in poll() beside the stop pipe, so a request that lands
//     between the check and the wait ends it at once.
//  2. Regular files never make a read wait, so they are read without poll().
//  3. The stop pipe is made the first time a descriptor that can block is fed, and never closed:
//     a handler may write to it at any moment. Where it cannot be made, reads go on without it.
//  4. EINTR is no failure: the read is tried again unless a stop was asked for.
//  5. A wake-up byte is drained only when no stop is asked for any more.
#include "feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

volatile sig_atomic_t feed_stop_requested = 0;

// The write end is read by the handler, so it is a sig_atomic_t published after the read end.
static int stop_pipe_read = -1;
static volatile sig_atomic_t stop_pipe_write = -1;

void feed_give_up(void) { feed_stop_requested = 1; }

void request_feed_stop(int sig) {
    (void)sig;
    int saved = errno;
    feed_stop_requested = 1;
    int fd = stop_pipe_write;
    if (fd >= 0) {
        char byte = 1;
        // A full pipe already holds a wake-up; nothing more is needed.
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

static void open_stop_pipe(void) {
    if (stop_pipe_read >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    stop_pipe_read = fds[0];
    stop_pipe_write = fds[1];
}

// Waits until fd has bytes (or its end, or an error) or a stop was asked for: 1 when the read
// may go ahead, 0 on a stop.
static int wait_readable(int fd) {
    for (;;) {
        if (feed_stop_requested) return 0;
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_read, POLLIN, 0}};
        int n = poll(fds, stop_pipe_read >= 0 ? 2 : 1, -1);
        if (feed_stop_requested) return 0;
        if (n > 0 && fds[0].revents != 0) return 1;
        if (n > 0 && fds[1].revents != 0) {
            // A wake-up left from a stop whose request was withdrawn since: drop it, or every
            // later wait would return at once.
            char drain[64];
            while (read(stop_pipe_read, drain, sizeof drain) > 0) {}
        }
        // POLLNVAL or another failure: let the read itself say what is wrong.
        if (n < 0 && errno != EINTR) return 1;
    }
}

// Large enough that a read costs little next to parsing it; small enough to stay in cache.
enum { READ_BLOCK_SIZE = 128 * 1024 };

// The one block the loops below read into, one at a time, on the thread that reads.
static unsigned char block[READ_BLOCK_SIZE];

size_t target_parse(csv_parser *parser, const void *bytes, size_t n, const feed_target &to) {
    if (to.counts != nullptr) return csv_count(parser, bytes, n, to.counts);
    return csv_parse(parser, bytes, n, to.cb1, to.cb2, to.data);
}

int target_fini(csv_parser *parser, const feed_target &to) {
    if (to.counts != nullptr) return csv_fini_count(parser, to.counts);
    return csv_fini(parser, to.cb1, to.cb2, to.data);
}

long descriptor_stream_read(void *ctx, void *buf, size_t n) {
    const int fd = *static_cast<const int *>(ctx);
    open_stop_pipe();
    for (;;) {
        if (!wait_readable(fd)) {
            errno = EINTR;
            return -1;
        }
        ssize_t got = read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

int feed_descriptor(int fd, csv_parser *parser, const feed_target &to, unsigned long *stop_offset,
                    void (*on_block)(unsigned long done, void *arg), void *arg) {
    struct stat st;
    int may_block = !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    if (may_block) open_stop_pipe();
    unsigned long offset = 0;
    for (;;) {
        if (feed_stop_requested) return FEED_STOPPED;
        if (may_block && !wait_readable(fd)) return FEED_STOPPED;
        ssize_t got = read(fd, block, READ_BLOCK_SIZE);
        if (got < 0) {
            if (errno == EINTR) continue;
            return FEED_READ_FAILED;
        }
        if (got == 0) return FEED_END;
        size_t used = target_parse(parser, block, static_cast<size_t>(got), to);
        if (used != static_cast<size_t>(got)) {
            if (stop_offset != nullptr) *stop_offset = offset + used;
            return FEED_PARSE_FAILED;
        }
        offset += static_cast<unsigned long>(got);
        if (on_block != nullptr) on_block(offset, arg);
    }
}

int feed_until_ready(int fd, csv_parser *parser, csv_field_callback cb1, csv_record_callback cb2,
                     void *data, int (*ready)(const void *data), size_t block_size,
                     unsigned long *stop_offset, void (*on_block)(unsigned long done, void *arg),
                     void *arg) {
    if (block_size == 0 || block_size > READ_BLOCK_SIZE) block_size = READ_BLOCK_SIZE;
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return FEED_READ_FAILED;
    auto ready_here = [&] { return csv_at_record_start(parser) && ready(data); };
    if (ready_here()) return FEED_READY;
    unsigned long offset = 0;
    for (;;) {
        if (feed_stop_requested) return FEED_STOPPED;
        ssize_t got = pread(fd, block, block_size, start + static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return FEED_READ_FAILED;
        }
        if (got == 0) {
            lseek(fd, start + static_cast<off_t>(offset), SEEK_SET);
            return FEED_END;
        }
        const size_t n = static_cast<size_t>(got);
        // Up to the last line feed, where the parser may stand at a record start; then the rest.
        size_t head = n;
        while (head > 0 && block[head - 1] != '\n') head--;
        size_t used = head > 0 ? csv_parse(parser, block, head, cb1, cb2, data) : 0;
        if (used == head && head > 0 && ready_here()) {
            offset += static_cast<unsigned long>(head);
            if (on_block != nullptr) on_block(offset, arg);
            if (lseek(fd, start + static_cast<off_t>(offset), SEEK_SET) < 0)
                return FEED_READ_FAILED;
            return FEED_READY;
        }
        if (used == head && n > head)
            used += csv_parse(parser, block + head, n - head, cb1, cb2, data);
        if (used != n) {
            if (stop_offset != nullptr) *stop_offset = offset + used;
            return FEED_PARSE_FAILED;
        }
        offset += static_cast<unsigned long>(n);
        if (on_block != nullptr) on_block(offset, arg);
    }
}
