// Tells formats and members apart by their first bytes. See member_framing.h.
#include <string.h>

#include <zstd.h>

#include "fieldwick.h"
#include "format_sniff.h"
#include "member_framing.h"

namespace {

frame_info need(size_t bytes) { return frame_info{FRAME_NEED_MORE, 0, 0, bytes}; }
frame_info stream() { return frame_info{FRAME_STREAM, 0, 0, 0}; }
frame_info not_member() { return frame_info{FRAME_NOT_MEMBER, 0, 0, 0}; }

// A BGZF block is a gzip member whose extra field holds the subfield "BC" of two bytes: the
// member's length less one. Its last four bytes give the decoded length.
frame_info frame_gzip(const unsigned char *p, size_t len, int at_end) {
    if (len < 3)
        return at_end ? not_member() : need(3);
    if (!is_gzip_member(p, len))
        return not_member();
    if (len < 12)
        return at_end ? stream() : need(12);
    if (!(p[3] & 0x04))
        return stream();
    size_t xlen = (size_t)p[10] | (size_t)p[11] << 8;
    if (len < 12 + xlen)
        return at_end ? stream() : need(12 + xlen);
    size_t bsize = 0;
    for (size_t at = 12; at + 4 <= 12 + xlen;) {
        size_t slen = (size_t)p[at + 2] | (size_t)p[at + 3] << 8;
        if (p[at] == 'B' && p[at + 1] == 'C' && slen == 2 && at + 6 <= 12 + xlen) {
            bsize = ((size_t)p[at + 4] | (size_t)p[at + 5] << 8) + 1;
            break;
        }
        at += 4 + slen;
    }
    // The header and trailer alone take 12 + xlen + 8 bytes.
    if (bsize < 12 + xlen + 8)
        return stream();
    if (len < bsize)
        return at_end ? stream() : need(bsize);
    size_t decoded = le32(p + bsize - 4);
    if (decoded > UNIT_MAX_DECODED)
        return stream();
    return frame_info{FRAME_UNIT, bsize, decoded, 0};
}

frame_info frame_zstd(const unsigned char *p, size_t len, int at_end) {
    if (len < 4)
        return at_end ? not_member() : need(4);
    if (is_zstd_skippable(p, len)) {
        if (len < 8)
            return at_end ? stream() : need(8);
        size_t skip = 8 + (size_t)le32(p + 4);
        if (skip > UNIT_MAX_DECODED)
            return stream();  // the streaming decoder passes over it without holding it
        if (len < skip)
            return at_end ? stream() : need(skip);
        return frame_info{FRAME_SKIP, skip, 0, 0};
    }
    if (!is_zstd_frame(p, len))
        return not_member();
    unsigned long long size = ZSTD_getFrameContentSize(p, len);
    if (size == ZSTD_CONTENTSIZE_ERROR) {
        // Either the header is incomplete (it takes at most 18 bytes) or it is bad; the
        // streaming decoder says which.
        return len < 18 && !at_end ? need(18) : stream();
    }
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size > UNIT_MAX_DECODED)
        return stream();
    size_t length = ZSTD_findFrameCompressedSize(p, len);
    if (!ZSTD_isError(length))
        return frame_info{FRAME_UNIT, length, (size_t)size, 0};
    // A valid frame is never longer than the bound of its content; past that, or at the end,
    // the streaming decoder reports what is wrong.
    size_t bound = ZSTD_compressBound((size_t)size) + 32;
    if (at_end || len >= bound)
        return stream();
    size_t more = len + (len < (1 << 20) ? len : (size_t)1 << 20);
    return need(more < bound ? more : bound);
}

}  // namespace

frame_info frame_member(int format, const unsigned char *p, size_t len, int at_end) {
    switch (format) {
    case CSV_FORMAT_GZIP:
        return frame_gzip(p, len, at_end);
    case CSV_FORMAT_ZSTD:
        return frame_zstd(p, len, at_end);
    case CSV_FORMAT_XZ:
        if (len < 6 && !at_end)
            return need(6);
        return is_xz_stream(p, len) ? stream() : not_member();
    case CSV_FORMAT_BZIP2:
        if (len < 10 && !at_end)
            return need(10);
        return is_bzip2_stream(p, len) ? stream() : not_member();
    default:
        return not_member();
    }
}
