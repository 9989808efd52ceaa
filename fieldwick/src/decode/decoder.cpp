// The csv_decoder of fieldwick.h: reads the descriptor, tells the format from the first bytes,
// and passes plain input through; member_reader.cpp decodes the rest.
//
// 1. The format is fixed by the first bytes of the input, never by a name.
// 2. The descriptor is only read, never seeked: a pipe works as a file does.
// 3. After a failure every read returns -1 with the same failure.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "decoder_state.h"
#include "fieldwick.h"
#include "format_sniff.h"

namespace {

// The size of a read from the descriptor.
const size_t read_size = (size_t)1 << 20;

// Bytes that decoder_fill buffered for sniffing go out first, and later calls read straight into
// buf. One call never mixes the two, so it may return fewer than n before the end: with 4096 bytes
// buffered and n of 65536 it returns 4096. The buffered bytes are not added to consumed here, as
// decoder_fill has counted them.
long pass_through(csv_decoder *d, unsigned char *buf, size_t n) {
    if (d->pos < d->len) {
        size_t take = d->len - d->pos < n ? d->len - d->pos : n;
        memcpy(buf, d->in + d->pos, take);
        d->pos += take;
        return (long)take;
    }
    for (;;) {
        ssize_t got = read(d->fd, buf, n);
        if (got >= 0) {
            d->consumed += (uint64_t)got;
            return (long)got;
        }
        if (errno != EINTR) return decoder_fail(d, CSV_DECODE_SYSTEM, errno);
    }
}

}  // namespace

// Also called again with the stored error on each read after a failure, so that errno is set
// afresh even if other calls have changed it since. Failures other than a system error or short
// memory show as EIO.
long decoder_fail(csv_decoder *d, int error, int sys_errno) {
    if (!d->error) {
        d->error = error;
        d->sys_errno = error == CSV_DECODE_SYSTEM ? sys_errno : 0;
    }
    errno = d->error == CSV_DECODE_SYSTEM  ? d->sys_errno
            : d->error == CSV_DECODE_NOMEM ? ENOMEM
                                           : EIO;
    return -1;
}

// Returns 0 at the end of the input too, even with fewer than want bytes there, so callers must
// check len - pos. Compaction and realloc move the bytes: pointers into in do not survive a call,
// while offsets from pos do.
int decoder_fill(csv_decoder *d, size_t want) {
    while (!d->eof && d->len - d->pos < want) {
        if (d->pos > 0) {
            memmove(d->in, d->in + d->pos, d->len - d->pos);
            d->len -= d->pos;
            d->pos = 0;
        }
        // pos is 0 here, so len counts just the unread bytes. With len 100 and want 10 the buffer
        // must hold 1048676 bytes. At least read_size bytes are therefore free at the read, and a
        // result of 0 can only mean the end.
        size_t room_wanted = want > d->len + read_size ? want : d->len + read_size;
        if (room_wanted > d->cap) {
            unsigned char *grown = static_cast<unsigned char *>(realloc(d->in, room_wanted));
            // A failed realloc leaves the old block in d->in, still owned by the decoder and freed
            // with it.
            if (!grown) return (int)decoder_fail(d, CSV_DECODE_NOMEM, 0);
            d->in = grown;
            d->cap = room_wanted;
        }
        ssize_t got = read(d->fd, d->in + d->len, d->cap - d->len);
        if (got < 0) {
            if (errno == EINTR) continue;
            return (int)decoder_fail(d, CSV_DECODE_SYSTEM, errno);
        }
        if (got == 0) d->eof = 1;
        d->len += (size_t)got;
        d->consumed += (uint64_t)got;
    }
    return 0;
}

extern "C" {

// Reads from fd before returning, so it can block on a pipe. An input shorter than SNIFF_BYTES is
// sniffed on what there is, and an empty one is plain. On failure it returns null with errno set
// and leaves fd open.
csv_decoder *csv_decoder_open(int fd, unsigned threads) {
    csv_decoder *d = static_cast<csv_decoder *>(calloc(1, sizeof(csv_decoder)));
    if (!d) {
        errno = ENOMEM;
        return nullptr;
    }
    d->fd = fd;
    d->threads = threads;
    if (decoder_fill(d, SNIFF_BYTES) < 0) {
        // free may change errno, so the cause of the failed read is kept across the cleanup.
        int saved = errno;
        free(d->in);
        free(d);
        errno = saved;
        return nullptr;
    }
    d->format = sniff_format(d->in + d->pos, d->len - d->pos);
    if (d->format != CSV_FORMAT_PLAIN) {
        int rc = members_begin(d);
        if (rc == CSV_DECODE_NOMEM) {
            // members_end copes with a half-made state, because calloc left every pointer null.
            members_end(d);
            free(d->in);
            free(d);
            errno = ENOMEM;
            return nullptr;
        }
        if (rc != CSV_DECODE_OK) decoder_fail(d, rc, 0);  // told at the first read
    }
    return d;
}

int csv_sniff_format(const void *bytes, size_t n) {
    return sniff_format(static_cast<const unsigned char *>(bytes), n);
}

int csv_decoder_format(const csv_decoder *d) { return d->format; }

long csv_decoder_read(void *decoder, void *buf, size_t n) {
    csv_decoder *d = static_cast<csv_decoder *>(decoder);
    if (d->error) return decoder_fail(d, d->error, d->sys_errno);
    // members_read needs n of at least 1: with a ready unit and no room it would copy nothing and
    // loop without end. The error test stands first, so a failed decoder returns -1 even for n of
    // 0.
    if (n == 0) return 0;
    // The count must fit the long that is returned.
    if (n > LONG_MAX) n = LONG_MAX;
    unsigned char *out = static_cast<unsigned char *>(buf);
    long got = d->format == CSV_FORMAT_PLAIN ? pass_through(d, out, n) : members_read(d, out, n);
    if (got > 0) d->produced += (uint64_t)got;
    return got;
}

// Runs ahead of the decoding by what is still buffered: right after opening a large file it can
// already be 1 MiB.
uint64_t csv_decoder_consumed(const csv_decoder *d) { return d->consumed; }
uint64_t csv_decoder_produced(const csv_decoder *d) { return d->produced; }
int csv_decoder_error(const csv_decoder *d) { return d->error; }
int csv_decoder_errno(const csv_decoder *d) { return d->sys_errno; }

const char *csv_decode_strerror(int code) {
    switch (code) {
        case CSV_DECODE_OK: return "no error";
        case CSV_DECODE_SYSTEM: return "the input could not be read";
        case CSV_DECODE_TRUNCATED: return "compressed data ends early";
        case CSV_DECODE_CORRUPT: return "compressed data is corrupt";
        case CSV_DECODE_CHECKSUM: return "compressed data does not match its checksum";
        case CSV_DECODE_TRAILING: return "unexpected bytes after the compressed data";
        case CSV_DECODE_UNSUPPORTED: return "compressed data needs a feature this library lacks";
        case CSV_DECODE_NOMEM: return "out of memory while decompressing";
        default: return "invalid status code";
    }
}

const char *csv_format_name(int format) {
    switch (format) {
        case CSV_FORMAT_PLAIN: return "plain";
        case CSV_FORMAT_GZIP: return "gzip";
        case CSV_FORMAT_ZSTD: return "zstd";
        case CSV_FORMAT_XZ: return "xz";
        case CSV_FORMAT_BZIP2: return "bzip2";
        default: return "unknown";
    }
}

// Plain input never ran members_begin, so it has no codec or workers to end. The descriptor stays
// open and remains the caller's.
void csv_decoder_close(csv_decoder *d) {
    if (!d) return;
    if (d->format != CSV_FORMAT_PLAIN) members_end(d);
    free(d->in);
    free(d);
}

}  // extern "C"
