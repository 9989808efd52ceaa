// The compressed side of a csv_decoder: members streamed on the reading thread, or gathered
// into units for the workers, and handed out in input order.
//
// 1. Every member must be of the format the first bytes told.
// 2. Decoded bytes come out in input order, whether a worker or this thread decoded them.
// 3. Units go to the workers only while no streamed member lies before them: a member that must
//    be streamed waits until every unit before it has been handed out.
// 4. Memory is bounded: the input buffer holds at most one unit's bytes beyond a read, and the
//    queued units decode to at most `budget` bytes, 32 MiB at most (a lone unit may exceed it,
//    up to UNIT_MAX_DECODED). A unit that cannot get memory waits, or is streamed. Units handed
//    out are kept for reuse while they hold no more than `budget` bytes together.
// 5. With one thread (or a member of unknown size) members are streamed on this thread: that is
//    the plain path the worker path must equal.
//
// Glossary: "streamed" members are decoded here, piece by piece, into the caller's buffer; see
// unit_pool.h for "unit", stream_codec.h for "member".
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "decoder_state.h"
#include "fieldwick.h"
#include "member_framing.h"
#include "stream_codec.h"
#include "unit_pool.h"

namespace {

// A unit is cut once it holds this many decoded bytes (BGZF blocks hold 64 KiB at most).
const size_t unit_target = (size_t)4 << 20;
// The decoded bytes that queued units may hold together (one unit alone may hold more, up to
// UNIT_MAX_DECODED).
const size_t max_in_flight = (size_t)32 << 20;

unsigned cpus_available(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (unsigned)n : 1;
}

void free_unit(decode_unit *u) {
    if (u) {
        free(u->in);
        free(u->out);
        free(u);
    }
}

// Makes sure *buf holds at least `want` bytes (1 at least); its old bytes need not survive.
// 0 when memory is short, with *buf freed.
int ensure_room(unsigned char **buf, size_t *room, size_t want) {
    if (want == 0) want = 1;
    if (*room >= want) return 1;
    free(*buf);
    *buf = static_cast<unsigned char *>(malloc(want));
    *room = *buf ? want : 0;
    return *buf != nullptr;
}

// A unit with room for in_len compressed and out_cap decoded bytes: a spare one when there is
// one (its buffers, already faulted in, grown where short), else a new one. Units of many MiB are
// mapped and unmapped by malloc each time, and the page faults of fresh maps from every worker
// contend for the process's memory map lock; reuse keeps them off it. Null when memory is short.
decode_unit *take_unit(csv_decoder *d, size_t in_len, size_t out_cap) {
    decode_unit *u = d->spare;
    if (u) {
        d->spare = u->next_spare;
        d->spare_bytes -= u->in_room + u->out_room;
    } else if (!(u = static_cast<decode_unit *>(calloc(1, sizeof(decode_unit))))) {
        return nullptr;
    }
    if (!ensure_room(&u->in, &u->in_room, in_len) || !ensure_room(&u->out, &u->out_room, out_cap)) {
        free_unit(u);
        return nullptr;
    }
    u->next_spare = nullptr;
    u->in_len = in_len;
    u->out_cap = out_cap;
    u->out_len = 0;
    u->error = CSV_DECODE_OK;
    return u;
}

// Keeps a handed-out unit for reuse while the spares hold no more than the queued units may.
void give_back_unit(csv_decoder *d, decode_unit *u) {
    size_t bytes = u->in_room + u->out_room;
    if (d->spare_bytes + bytes <= d->budget) {
        u->next_spare = d->spare;
        d->spare = u;
        d->spare_bytes += bytes;
    } else {
        free_unit(u);
    }
}

// Frames the member `off` bytes after pos, reading as much as it needs; at the end of the input
// it is FRAME_NOT_MEMBER with length 0. The bytes from pos on stay in the buffer. -1 on a read
// failure.
int frame_at(csv_decoder *d, size_t off, frame_info *f) {
    for (;;) {
        if (d->len - d->pos == off && decoder_fill(d, off + 1) < 0) return -1;
        if (d->len - d->pos == off) {
            *f = frame_info{FRAME_NOT_MEMBER, 0, 0, 0, 0};
            return 0;
        }
        const unsigned char *at = d->in + d->pos + off;
        *f = frame_member(d->format, at, d->len - d->pos - off, d->eof);
        if (f->kind != FRAME_NEED_MORE) return 0;
        if (decoder_fill(d, off + f->need) < 0) return -1;
    }
}

// Gathers consecutive members of known size from pos into one unit and moves pos past them.
// Sets stream_next when the member at pos is to be streamed instead. Null with no unit made (the
// end, a streamed member, or a failure: see d->error).
decode_unit *gather_unit(csv_decoder *d) {
    size_t members_len = 0, decoded = 0;
    int exact = 1;
    for (;;) {
        frame_info f;
        if (frame_at(d, members_len, &f) < 0) return nullptr;
        if (f.kind == FRAME_SKIP && members_len == 0) {
            d->pos += f.length;
            continue;
        }
        if (f.kind != FRAME_UNIT) {
            // A member to stream, or bytes that the streaming start reports on.
            if (members_len == 0 && f.length == 0 && d->len > d->pos) d->stream_next = 1;
            break;
        }
        if (members_len > 0 && decoded + f.decoded > unit_target) break;
        members_len += f.length;
        decoded += f.decoded;
        exact = f.exact;
        // A zstd frame is a unit alone: libzstd decodes one frame per call.
        if (d->format == CSV_FORMAT_ZSTD || decoded >= unit_target) break;
    }
    if (members_len == 0) return nullptr;
    decode_unit *u = take_unit(d, members_len, decoded);
    if (u) {
        u->format = d->format;
        u->exact = exact;
    } else {
        // Memory is short: wait for the units in flight to be handed out and try again, or,
        // with none in flight, stream the member into the caller's buffer, which needs none.
        if (unit_pool_pending(d->pool) == 0) d->stream_next = 1;
        return nullptr;
    }
    memcpy(u->in, d->in + d->pos, members_len);
    d->pos += members_len;
    return u;
}

// Queues units while the pool has room and the budget allows.
void queue_units(csv_decoder *d) {
    while (!d->error && !d->stream_next &&
           unit_pool_pending(d->pool) < unit_pool_capacity(d->pool) &&
           (unit_pool_pending(d->pool) == 0 || d->in_flight < d->budget)) {
        decode_unit *u = gather_unit(d);
        if (!u) return;
        d->in_flight += u->out_cap;
        unit_pool_put(d->pool, u);
    }
}

int workers_allowed(csv_decoder *d) {
    if (d->threads <= 1 || d->pool_failed ||
        (d->format != CSV_FORMAT_GZIP && d->format != CSV_FORMAT_ZSTD))
        return 0;
    if (!d->pool) {
        d->pool = unit_pool_start(d->threads, 2 * (size_t)d->threads + 2);
        if (!d->pool) {
            d->pool_failed = 1;
            return 0;
        }
        // Enough units in flight to keep every worker busy, within a fixed bound.
        size_t budget = (size_t)d->threads * unit_target * 2;
        d->budget = budget < max_in_flight ? budget : max_in_flight;
    }
    return 1;
}

// Streams the member at pos into buf. The bytes stored, or -1.
long stream_member(csv_decoder *d, unsigned char *buf, size_t n) {
    if (!d->in_member) {
        frame_info f;
        if (frame_at(d, 0, &f) < 0) return -1;
        if (d->len == d->pos) return 0;  // the end of the input, between members
        if (f.kind == FRAME_NOT_MEMBER) return decoder_fail(d, CSV_DECODE_TRAILING, 0);
        int rc = d->codec->restart(d->codec_state);
        if (rc != CSV_DECODE_OK) return decoder_fail(d, rc, 0);
        d->in_member = 1;
        d->stream_next = 0;
    }
    for (;;) {
        if (d->len == d->pos && decoder_fill(d, 1) < 0) return -1;
        size_t used = 0, made = 0;
        int error = CSV_DECODE_OK;
        int step = d->codec->step(d->codec_state, d->in + d->pos, d->len - d->pos, &used, buf, n,
                                  &made, d->eof, &error);
        d->pos += used;
        if (step == CODEC_FAILED) return decoder_fail(d, error, 0);
        if (step == CODEC_END) d->in_member = 0;
        if (made > 0 || step == CODEC_END) return (long)made;
        if (used == 0) {
            // No progress: the codec wants bytes beyond those buffered.
            if (d->eof) return decoder_fail(d, CSV_DECODE_TRUNCATED, 0);
            if (decoder_fill(d, d->len - d->pos + 1) < 0) return -1;
        }
    }
}

}  // namespace

long members_read(csv_decoder *d, unsigned char *buf, size_t n) {
    for (;;) {
        if (d->ready) {
            size_t left = d->ready->out_len - d->ready_at;
            size_t take = left < n ? left : n;
            memcpy(buf, d->ready->out + d->ready_at, take);
            d->ready_at += take;
            if (d->ready_at == d->ready->out_len) {
                give_back_unit(d, d->ready);
                d->ready = nullptr;
            }
            if (take > 0) return (long)take;
            continue;
        }
        if (d->in_member) return stream_member(d, buf, n);
        if (workers_allowed(d)) {
            queue_units(d);
            if (d->error) return -1;
            decode_unit *u = unit_pool_wait(d->pool);
            if (u) {
                d->in_flight -= u->out_cap;
                if (u->error != CSV_DECODE_OK) {
                    int error = u->error;
                    give_back_unit(d, u);
                    return decoder_fail(d, error, 0);
                }
                d->ready = u;
                d->ready_at = 0;
                continue;
            }
        }
        // Nothing queued: the member at pos is streamed, or the input has ended.
        long got = stream_member(d, buf, n);
        if (got != 0 || d->in_member || d->error) return got;
        if (d->len == d->pos && d->eof) return 0;
        // A member that decoded to nothing (an empty gzip member, a skippable frame): go on.
    }
}

int members_begin(csv_decoder *d) {
    d->codec = codec_for_format(d->format);
    d->codec_state = d->codec ? d->codec->create() : nullptr;
    if (!d->codec_state) return d->codec ? CSV_DECODE_NOMEM : CSV_DECODE_UNSUPPORTED;
    if (d->threads == 0) d->threads = cpus_available();
    return CSV_DECODE_OK;
}

void members_end(csv_decoder *d) {
    if (d->pool) {
        decode_unit *u;
        while ((u = unit_pool_wait(d->pool)) != nullptr) free_unit(u);
        unit_pool_stop(d->pool);
        d->pool = nullptr;
    }
    free_unit(d->ready);
    d->ready = nullptr;
    while (d->spare) {
        decode_unit *next = d->spare->next_spare;
        free_unit(d->spare);
        d->spare = next;
    }
    d->spare_bytes = 0;
    if (d->codec_state) d->codec->destroy(d->codec_state);
    d->codec_state = nullptr;
}

const stream_codec *codec_for_format(int format) {
    switch (format) {
        case CSV_FORMAT_GZIP: return &gzip_codec;
        case CSV_FORMAT_ZSTD: return &zstd_codec;
        case CSV_FORMAT_XZ: return &xz_codec;
        case CSV_FORMAT_BZIP2: return &bzip2_codec;
        default: return nullptr;
    }
}
