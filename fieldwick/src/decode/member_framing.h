// Private to the library: what the bytes at the start of a member say about it, so that members
// whose sizes are known can be decoded on worker threads.
//
// 1. A member is told by its magic bytes (format_sniff.h), never by a file name.
// 2. A member goes to a worker (FRAME_UNIT) only when its compressed size and its decoded size,
//    or a bound on it, are known before decoding and at most UNIT_MAX_DECODED: BGZF blocks and
//    zstd frames. Anything else is decoded by streaming.
// 3. The framing reads sizes only; the worker's decoder checks everything else, and a member
//    that lies about its size fails there.
#ifndef FIELDWICK_DECODE_MEMBER_FRAMING_H
#define FIELDWICK_DECODE_MEMBER_FRAMING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The most a member handed to a worker may decode to.
#define UNIT_MAX_DECODED ((size_t)32 << 20)

enum frame_kind {
    FRAME_NEED_MORE,  // too few bytes to tell: read more (need says at least how many in all)
    FRAME_UNIT,  // a member of `length` bytes that decodes to `decoded` bytes
    FRAME_SKIP,  // `length` bytes that decode to nothing (a zstd skippable frame)
    FRAME_STREAM,  // a member to decode by streaming
    FRAME_NOT_MEMBER  // these bytes start no member of the format
};

struct frame_info {
    frame_kind kind;
    size_t length;  // FRAME_UNIT, FRAME_SKIP: bytes of the member
    size_t decoded;  // FRAME_UNIT: bytes it decodes to (at most, unless exact)
    size_t need;  // FRAME_NEED_MORE: bytes wanted from the member's start
    int exact;  // FRAME_UNIT: decoded is the size, not a bound
};

// Looks at the len bytes at p, a member's start in an input of `format`. at_end: no bytes follow.
// len is at least 1.
frame_info frame_member(int format, const unsigned char *p, size_t len, int at_end);

#ifdef __cplusplus
}
#endif

#endif
