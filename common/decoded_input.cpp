// Design note.
//  1. Looking never consumes: a pipe's first bytes are copied with tee(2) into a scratch pipe,
//     so that a plain stream still reaches its own path whole.
//  2. The decoded bytes are parsed on this thread, block by block, as feed_descriptor parses a
//     read; the decoder may decode on worker threads meanwhile.
//  3. A byte-order mark is passed over only at the very start of an input (after decoding, for
//     a compressed one); anywhere else it is data.
//  4. A stop is seen before every block. A decoder waiting for a pipe's bytes is not woken:
//     the stop is seen once they come or the pipe ends.
#include "decoded_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>  // thread_signals.h iterates a braced list
#include <thread>

#include "fieldwick.h"
#include "progress.h"
#include "thread_signals.h"

const char utf8_bom[] = "\xEF\xBB\xBF";

namespace {

enum { BLOCK_SIZE = 128 * 1024 };
unsigned char block[BLOCK_SIZE];

bool starts_with_bom(const unsigned char *p, ssize_t n) {
    return n >= UTF8_BOM_LENGTH && memcmp(p, utf8_bom, UTF8_BOM_LENGTH) == 0;
}

// csv_decoder_read into buf, leaving out a UTF-8 mark at the very start of the decoded bytes
// (*bom set to 1 then): the first bytes are gathered until a mark can be told from data.
// *started is false before the first call. The bytes stored at buf, 0 at the end, or -1.
long read_after_mark(csv_decoder *d, unsigned char *buf, size_t cap, bool *started, int *bom) {
    if (*started) return csv_decoder_read(d, buf, cap);
    size_t held = 0;
    for (;;) {
        long got = csv_decoder_read(d, buf + held, cap - held);
        if (got < 0) return got;
        held += static_cast<size_t>(got);
        if (got > 0 && held < UTF8_BOM_LENGTH && memcmp(buf, utf8_bom, held) == 0) continue;
        *started = true;
        if (!starts_with_bom(buf, static_cast<ssize_t>(held))) return static_cast<long>(held);
        *bom = 1;
        memmove(buf, buf + UTF8_BOM_LENGTH, held - UTF8_BOM_LENGTH);
        if (held > UTF8_BOM_LENGTH) return static_cast<long>(held - UTF8_BOM_LENGTH);
        return csv_decoder_read(d, buf, cap);  // the mark alone, so far
    }
}

// Whether bytes that start so may still turn out compressed: the first bytes of the gzip, zstd
// (frames and skippable frames), xz and bzip2 magics. Text almost never starts so, and a short
// first line of a slow writer is not kept waiting for more.
bool may_be_compressed(const unsigned char *p, ssize_t n) {
    return n < 1 || p[0] == 0x1f || p[0] == 0x28 || (p[0] & 0xf0) == 0x50 || p[0] == 0xfd ||
           p[0] == 'B' || (p[0] == 0xEF && n < UTF8_BOM_LENGTH);
}

// Copies up to CSV_SNIFF_BYTES of a pipe's first bytes to `into` without taking them out of it:
// waits until the pipe holds that many or its writers are gone. The bytes copied, or -1.
ssize_t peek_pipe(int fd, unsigned char *into) {
    int scratch[2];
    if (pipe(scratch) != 0) return -1;
    ssize_t have = 0;
    for (;;) {
        // tee copies from the start of what the pipe holds, every time.
        ssize_t n = tee(fd, scratch[1], CSV_SNIFF_BYTES, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or not a pipe after all
        ssize_t got = read(scratch[0], into, static_cast<size_t>(n));
        have = got > 0 ? got : 0;
        if (have >= CSV_SNIFF_BYTES || !may_be_compressed(into, have) || feed_stop_requested) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            // Writers gone: what the pipe holds is all there is, though tee may not have seen it
            // all yet.
            n = tee(fd, scratch[1], CSV_SNIFF_BYTES, 0);
            if (n > have) have = read(scratch[0], into, static_cast<size_t>(n));
            break;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    close(scratch[0]);
    close(scratch[1]);
    return have;
}

}  // namespace

int start_input(int fd, int *bom) {
    *bom = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    unsigned char first[CSV_SNIFF_BYTES];
    ssize_t n = -1;
    off_t at = -1;
    if (S_ISREG(st.st_mode)) {
        at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) n = pread(fd, first, sizeof first, at);
    } else if (S_ISFIFO(st.st_mode)) {
        n = peek_pipe(fd, first);
    }
    if (n > 0 && csv_sniff_format(first, static_cast<size_t>(n)) != CSV_FORMAT_PLAIN) return 1;
    if (starts_with_bom(first, n)) {
        // The mark is known to be there: passing over it cannot block.
        char skipped[UTF8_BOM_LENGTH];
        *bom = at >= 0 ? lseek(fd, at + UTF8_BOM_LENGTH, SEEK_SET) >= 0
                       : read(fd, skipped, UTF8_BOM_LENGTH) == UTF8_BOM_LENGTH;
    }
    return 0;
}

int feed_decoded(int fd, csv_parser *parser, unsigned jobs, const segment_kind &kind, void *result,
                 progress *meter, feed_ending *end, int *bom, int *decode_error) {
    const feed_target to = kind.join != nullptr
                               ? feed_target{kind.join->cb1, kind.join->cb2, result, nullptr}
                               : segment_target(kind, result);
    *decode_error = CSV_DECODE_OK;
    *bom = 0;
    // Decoding goes on on its own thread while this one parses what came before.
    decoded_pipe *p = start_decoded_pipe(fd, jobs);
    if (p == nullptr) {
        end->read_errno = errno;
        *decode_error = CSV_DECODE_SYSTEM;
        return FEED_READ_FAILED;
    }
    const int from = decoded_pipe_fd(p);
    unsigned long offset = 0;
    int fed = FEED_END;
    for (;;) {
        if (feed_stop_requested) {
            fed = FEED_STOPPED;
            break;
        }
        ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            end->read_errno = errno;
            *decode_error = CSV_DECODE_SYSTEM;
            fed = FEED_READ_FAILED;
            break;
        }
        if (got == 0) break;
        // The mark, if any, was left out before the first byte came through.
        *bom = decoded_pipe_bom(p);
        size_t used = target_parse(parser, block, static_cast<size_t>(got), to);
        if (used != static_cast<size_t>(got)) {
            end->stop_offset = offset + used;
            end->status = csv_error(parser);
            fed = FEED_PARSE_FAILED;
            break;
        }
        offset += static_cast<unsigned long>(got);
        if (meter != nullptr) progress_update(meter, decoded_pipe_consumed(p));
    }
    int read_errno = 0;
    const int error = finish_decoded_pipe(p, fed == FEED_STOPPED, &read_errno);
    if (fed != FEED_END) return fed;
    if (error != CSV_DECODE_OK) {
        *decode_error = error;
        end->read_errno = read_errno;
        return FEED_READ_FAILED;
    }
    end->fini = target_fini(parser, to);
    if (end->fini != 0) end->status = csv_error(parser);
    return FEED_END;
}

const char *decoded_failure(int decode_error, int read_errno) {
    return decode_error == CSV_DECODE_SYSTEM ? strerror(read_errno)
                                             : csv_decode_strerror(decode_error);
}

struct decoded_pipe {
    int source;
    unsigned jobs;
    int fds[2];
    std::thread thread;
    std::atomic<int> bom{0};
    std::atomic<unsigned long long> consumed{0};
    int decode_error = CSV_DECODE_OK;
    int read_errno = 0;
};

namespace {

// Writes all n bytes; false once the reader has gone (EPIPE) or on another failure.
bool write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

struct decoded_reader {
    csv_decoder *decoder;
    bool started = false;
    int bom = 0;
};

decoded_reader *open_decoded_reader(int fd, unsigned jobs) {
    csv_decoder *d = csv_decoder_open(fd, jobs);
    if (d == nullptr) return nullptr;
    decoded_reader *r = new decoded_reader;
    r->decoder = d;
    return r;
}

long decoded_reader_read(void *ctx, void *buf, size_t n) {
    decoded_reader *r = static_cast<decoded_reader *>(ctx);
    // The decoder starts its workers at a read; they leave the signals to this thread.
    signals_held held;
    return read_after_mark(r->decoder, static_cast<unsigned char *>(buf), n, &r->started, &r->bom);
}

int decoded_reader_bom(const decoded_reader *r) { return r->bom; }

unsigned long long decoded_reader_consumed(const decoded_reader *r) {
    return csv_decoder_consumed(r->decoder);
}

int close_decoded_reader(decoded_reader *r, int *read_errno) {
    const int error = csv_decoder_error(r->decoder);
    *read_errno = csv_decoder_errno(r->decoder);
    csv_decoder_close(r->decoder);
    delete r;
    return error;
}

namespace {

void decode_into_pipe(decoded_pipe *p) {
    decoded_reader *r = open_decoded_reader(p->source, p->jobs);
    if (r == nullptr) {
        p->read_errno = errno;
        p->decode_error = CSV_DECODE_SYSTEM;
    } else {
        static thread_local unsigned char buf[BLOCK_SIZE];
        for (;;) {
            long got = decoded_reader_read(r, buf, sizeof buf);
            p->bom = r->bom;
            p->consumed = decoded_reader_consumed(r);
            if (got <= 0 || !write_all(p->fds[1], buf, static_cast<size_t>(got))) break;
        }
        p->decode_error = close_decoded_reader(r, &p->read_errno);
    }
    close(p->fds[1]);
}

}  // namespace

decoded_pipe *start_decoded_pipe(int fd, unsigned jobs) {
    decoded_pipe *p = new decoded_pipe;
    p->source = fd;
    p->jobs = jobs;
    if (pipe2(p->fds, O_CLOEXEC) != 0) {
        int saved = errno;
        delete p;
        errno = saved;
        return nullptr;
    }
    // Larger than the default 64 KiB, the pipe costs fewer switches between the two threads;
    // where the system refuses, the default does.
    fcntl(p->fds[1], F_SETPIPE_SZ, 1 << 20);
    try {
        // The thread (and the decoder's workers it starts) leaves the signals to this one, whose
        // read of the pipe a stop then interrupts; a reader that leaves early makes its writes
        // fail with EPIPE instead of ending the program.
        signals_held held;
        p->thread = std::thread(decode_into_pipe, p);
    } catch (...) {
        close(p->fds[0]);
        close(p->fds[1]);
        delete p;
        errno = EAGAIN;
        return nullptr;
    }
    return p;
}

int decoded_pipe_fd(const decoded_pipe *p) { return p->fds[0]; }

int decoded_pipe_bom(const decoded_pipe *p) { return p->bom; }

unsigned long long decoded_pipe_consumed(const decoded_pipe *p) { return p->consumed; }

int finish_decoded_pipe(decoded_pipe *p, bool stopped, int *read_errno) {
    close(p->fds[0]);
    if (stopped) {
        // It may wait for input that never comes; the program is ending anyway.
        p->thread.detach();
        return CSV_DECODE_OK;
    }
    p->thread.join();
    int error = p->decode_error;
    *read_errno = p->read_errno;
    delete p;
    return error;
}
