// Private to the library: the state of a csv_decoder, shared by the part that reads the
// descriptor (decoder.cpp) and the part that decodes members (member_reader.cpp).
//
// 1. The input not yet decoded is in[pos, len); reads only append to it, and compaction keeps
//    every byte from pos on.
// 2. The first failure is kept; nothing is read or decoded after it.
#ifndef FIELDWICK_DECODE_DECODER_STATE_H
#define FIELDWICK_DECODE_DECODER_STATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct stream_codec;
struct unit_pool;
struct decode_unit;

struct csv_decoder {
    int fd;
    int format;  // CSV_FORMAT_*
    unsigned threads;  // the most workers it may start
    int error;  // CSV_DECODE_*
    int sys_errno;
    uint64_t consumed;  // bytes read from fd
    uint64_t produced;  // decoded bytes handed out
    unsigned char *in;
    size_t cap, pos, len;
    int eof;  // read returned 0
    // The member being streamed.
    const stream_codec *codec;
    void *codec_state;
    int in_member;
    int stream_next;  // the member at pos must be streamed (after the units before it)
    // Units.
    unit_pool *pool;
    int pool_failed;  // the workers could not start: stream everything
    size_t in_flight;  // decoded bytes of queued units
    size_t budget;
    decode_unit *ready;  // the oldest decoded unit, being handed out from ready_at
    size_t ready_at;
    decode_unit *spare;  // handed-out units kept, buffers and all, for the next ones
    size_t spare_bytes;  // their buffers' bytes, at most budget
};

// Records the failure (the first one stays) and sets errno for it; returns -1.
long decoder_fail(csv_decoder *d, int error, int sys_errno);
// Reads until at least `want` bytes lie at pos, or the end. 0, or -1 with the failure set.
int decoder_fill(csv_decoder *d, size_t want);

// The compressed side, in member_reader.cpp (or, in a build without the compression libraries,
// member_reader_absent.cpp, where every compressed input fails as unsupported).
// Prepares to decode d->format; a CSV_DECODE_* code.
int members_begin(csv_decoder *d);
// Up to n decoded bytes into buf: the count, 0 at the end, -1 on failure.
long members_read(csv_decoder *d, unsigned char *buf, size_t n);
// Stops the workers and frees what members_begin and members_read made.
void members_end(csv_decoder *d);

#ifdef __cplusplus
}
#endif

#endif
