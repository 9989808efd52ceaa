// Private to the library: how the fast engine copies a plain field's bytes into the field
// buffer, without its quoting.
//
// 1. A copy may move more bytes than the field has, up to 64, where both the input and the
//    buffer's room hold them: the bytes behind the field mean nothing, and nothing reads them
//    before the next field overwrites them.
// 2. Nothing outside the input is read, and nothing beyond the room is written.
// 3. A plain quoted field drops its opening quote byte and the second byte of each doubled pair,
//    as the machine does; its closing one the caller leaves out of the length.
#ifndef FIELDWICK_FIELD_COPY_H
#define FIELDWICK_FIELD_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index.h"

namespace fieldwick_walk {

// The n < 64 bytes of a field from `from` to the start of buf, which holds more than 64. Far:
// the input has 64 bytes behind the field's block, so that the field goes in one move of 64
// bytes, without a branch on its length.
template <bool Far>
inline void copy_short(unsigned char *buf, const unsigned char *from, size_t n) {
    if (Far) {
        std::memcpy(buf, from, 64);
    } else {
        std::memcpy(buf, from, n);
    }
}

// n bytes from `from` into buf, which holds `room` bytes, from byte `to` on; the input ends at
// in_end. A short field goes in one move of 64 bytes where both the input and the room have
// them.
inline void copy_field(unsigned char *buf, size_t room, const unsigned char *from, size_t n,
                       size_t to, const unsigned char *in_end) {
    const size_t input = static_cast<size_t>(in_end - from);
    if (n <= 64 && input >= 64 && to + 64 <= room)
        std::memcpy(buf + to, from, 64);
    else
        std::memcpy(buf + to, from, n);
}

// The n bytes from `from`, but those marked in skip (bit 0 for from[0]; n <= 64), into buf,
// which holds `room` bytes, from byte `to` on; returns how many. A plain field's opening quote
// bytes are all it drops: its own first byte, and the second of each doubled pair.
inline size_t copy_skipping(unsigned char *buf, size_t room, const unsigned char *from, size_t n,
                            uint64_t skip, size_t to, const unsigned char *in_end) {
    skip &= n < 64 ? fieldwick_index::below_bit(static_cast<unsigned>(n)) : ~uint64_t(0);
    if (skip & 1) {  // a field's own opening quote
        ++from;
        --n;
        skip >>= 1;
    }
    // Each piece goes in a move that may reach past it: the next piece, or nothing anyone
    // reads, lies there.
    size_t at = 0, done = 0;
    for (; skip; skip &= skip - 1) {
        const size_t k = fieldwick_index::lowest(skip);
        copy_field(buf, room, from + at, k - at, to + done, in_end);
        done += k - at;
        at = k + 1;
    }
    copy_field(buf, room, from + at, n - at, to + done, in_end);
    return done + n - at;
}

// The content of a plain quoted field, n bytes at buf, in which every quote byte is one of a
// doubled pair, as the machine holds it: each pair as its first byte. Returns the new length.
inline size_t drop_pair_seconds(unsigned char *buf, size_t n, unsigned char quote) {
    size_t kept = 0, at = 0;
    for (;;) {
        const void *q = std::memchr(buf + at, quote, n - at);
        const size_t to =
            q ? static_cast<size_t>(static_cast<const unsigned char *>(q) - buf) + 1 : n;
        std::memmove(buf + kept, buf + at, to - at);
        kept += to - at;
        if (!q) return kept;
        at = to + 1;
    }
}

}  // namespace fieldwick_walk

#endif
