// Tells formats and members apart by their first bytes. See member_framing.h.
#include <string.h>

#include <zstd.h>

#include "fieldwick.h"
#include "format_sniff.h"
#include "member_framing.h"

namespace {

frame_info need(size_t bytes) { return frame_info{FRAME_NEED_MORE, 0, 0, bytes, 0}; }
frame_info stream() { return frame_info{FRAME_STREAM, 0, 0, 0, 0}; }
frame_info not_member() { return frame_info{FRAME_NOT_MEMBER, 0, 0, 0, 0}; }

// A BGZF block is a gzip member whose extra field holds the subfield "BC" of two bytes: the
// member's length less one. Its last four bytes give the decoded length.
frame_info frame_gzip(const unsigned char *p, size_t len, int at_end) {
    if (len < 3) return at_end ? not_member() : need(3);
    if (!is_gzip_member(p, len)) return not_member();
    if (len < 12) return at_end ? stream() : need(12);
    if (!(p[3] & 0x04)) return stream();
    size_t xlen = (size_t)p[10] | (size_t)p[11] << 8;
    if (len < 12 + xlen) return at_end ? stream() : need(12 + xlen);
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
    if (bsize < 12 + xlen + 8) return stream();
    if (len < bsize) return at_end ? stream() : need(bsize);
    size_t decoded = le32(p + bsize - 4);
    if (decoded > UNIT_MAX_DECODED) return stream();
    return frame_info{FRAME_UNIT, bsize, decoded, 0, 1};
}

// The bytes of a zstd frame's header: magic, descriptor, window, dictionary id, content size.
// 0 when the header runs past len.
size_t zstd_header_size(const unsigned char *p, size_t len, int *dictionary,
                        unsigned long long *content_size) {
    if (len < 5) return 0;
    unsigned fhd = p[4];
    int single_segment = (fhd >> 5) & 1;
    static const size_t dict_bytes[] = {0, 1, 2, 4};
    static const size_t fcs_bytes[] = {0, 2, 4, 8};
    size_t fcs = (fhd >> 6) == 0 ? (size_t)single_segment : fcs_bytes[fhd >> 6];
    size_t size = 5 + (single_segment ? 0 : 1) + dict_bytes[fhd & 3] + fcs;
    if (len < size) return 0;
    *dictionary = (fhd & 3) != 0;
    unsigned long long value = 0;
    for (size_t i = 0; i < fcs; i++) value |= (unsigned long long)p[size - fcs + i] << (8 * i);
    if (fcs == 2) value += 256;  // the two-byte form is offset by 256
    *content_size = fcs ? value : ZSTD_CONTENTSIZE_UNKNOWN;
    return size;
}

// A zstd frame's length comes from walking its block headers, and its decoded size is at most
// what its blocks can hold: a raw or RLE block states its size, a compressed block decodes to
// at most 128 KiB. That bound lets a frame that does not state its size (as pzstd writes them)
// go to a worker with a buffer big enough for it.
frame_info frame_zstd(const unsigned char *p, size_t len, int at_end) {
    if (len < 4) return at_end ? not_member() : need(4);
    if (is_zstd_skippable(p, len)) {
        if (len < 8) return at_end ? stream() : need(8);
        size_t skip = 8 + (size_t)le32(p + 4);
        if (skip > UNIT_MAX_DECODED)
            return stream();  // the streaming decoder passes over it without holding it
        if (len < skip) return at_end ? stream() : need(skip);
        return frame_info{FRAME_SKIP, skip, 0, 0, 1};
    }
    if (!is_zstd_frame(p, len)) return not_member();
    int dictionary = 0;
    unsigned long long content_size = 0;
    size_t at = zstd_header_size(p, len, &dictionary, &content_size);
    if (at == 0) return at_end ? stream() : need(18);
    if (dictionary || (content_size != ZSTD_CONTENTSIZE_UNKNOWN && content_size > UNIT_MAX_DECODED))
        return stream();
    int checksum = (p[4] >> 2) & 1;
    size_t bound = 0;
    for (;;) {
        if (len < at + 3) return at_end ? stream() : need(at + 3 + ((size_t)1 << 17));
        uint32_t header = (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16;
        unsigned type = (header >> 1) & 3;
        size_t size = header >> 3;
        if (type == 3) return stream();  // reserved: the streaming decoder reports the corruption
        bound += type == 2 ? (size_t)1 << 17 : size;
        at += 3 + (type == 1 ? 1 : size);
        if (bound > UNIT_MAX_DECODED + ((size_t)1 << 17)) return stream();
        if (header & 1) break;
    }
    at += checksum ? 4 : 0;
    if (len < at) return at_end ? stream() : need(at);
    size_t decoded = content_size != ZSTD_CONTENTSIZE_UNKNOWN ? (size_t)content_size : bound;
    return frame_info{FRAME_UNIT, at, decoded, 0, content_size != ZSTD_CONTENTSIZE_UNKNOWN};
}

}  // namespace

frame_info frame_member(int format, const unsigned char *p, size_t len, int at_end) {
    switch (format) {
        case CSV_FORMAT_GZIP: return frame_gzip(p, len, at_end);
        case CSV_FORMAT_ZSTD: return frame_zstd(p, len, at_end);
        case CSV_FORMAT_XZ:
            if (len < 6 && !at_end) return need(6);
            return is_xz_stream(p, len) ? stream() : not_member();
        case CSV_FORMAT_BZIP2:
            if (len < 10 && !at_end) return need(10);
            return is_bzip2_stream(p, len) ? stream() : not_member();
        default: return not_member();
    }
}
