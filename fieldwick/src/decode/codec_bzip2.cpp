// bzip2 streams through libbz2, one stream per member: BZ_STREAM_END ends it, and a file made by
// concatenating .bz2 files holds several.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <bzlib.h>

#include "fieldwick.h"
#include "stream_codec.h"

namespace {

// open tells whether libbz2 holds memory behind s. It lets restart and destroy end a live stream
// once, and after a failed begin it is 0, so nothing is ended.
struct bzip2_state {
    bz_stream s;
    int open;  // BZ2_bzDecompressInit has run and BZ2_bzDecompressEnd not yet
};

int bzip2_begin(bzip2_state *b) {
    // The old stream must be ended before the memset, which wipes the pointer to its memory and
    // would leak it. The zeroed allocator fields make libbz2 use its default malloc and free.
    if (b->open) BZ2_bzDecompressEnd(&b->s);
    memset(&b->s, 0, sizeof b->s);
    int rc = BZ2_bzDecompressInit(&b->s, 0, 0);
    b->open = rc == BZ_OK;
    return rc == BZ_OK ? CSV_DECODE_OK : rc == BZ_MEM_ERROR ? CSV_DECODE_NOMEM : CSV_DECODE_CORRUPT;
}

void *bzip2_create(void) {
    bzip2_state *b = static_cast<bzip2_state *>(calloc(1, sizeof(bzip2_state)));
    if (b && bzip2_begin(b) != CSV_DECODE_OK) {
        free(b);
        return nullptr;
    }
    return b;
}

int bzip2_restart(void *state) { return bzip2_begin(static_cast<bzip2_state *>(state)); }

int bzip2_step(void *state, const unsigned char *in, size_t in_len, size_t *in_used,
               unsigned char *out, size_t out_len, size_t *out_made, int at_end, int *error) {
    bzip2_state *b = static_cast<bzip2_state *>(state);
    // libbz2 counts in unsigned int.
    const size_t cap = UINT_MAX / 2;
    // Longer buffers are offered in part: of 3 GiB of input a call sees 2147483647 bytes, and
    // in_used tells the caller where to go on.
    unsigned offered_in = (unsigned)(in_len < cap ? in_len : cap);
    unsigned offered_out = (unsigned)(out_len < cap ? out_len : cap);
    b->s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    b->s.avail_in = offered_in;
    b->s.next_out = reinterpret_cast<char *>(out);
    b->s.avail_out = offered_out;
    int rc = BZ2_bzDecompress(&b->s);
    *in_used = offered_in - b->s.avail_in;
    *out_made = offered_out - b->s.avail_out;
    if (rc == BZ_STREAM_END) return CODEC_END;
    if (rc == BZ_OK) {
        // A full output buffer may leave decoded bytes inside libbz2, so only spare room proves
        // the stream is cut short. Comparing with in_len, not offered_in, keeps a capped call from
        // passing for the end.
        if (at_end && *in_used == in_len && *out_made < offered_out) {
            *error = CSV_DECODE_TRUNCATED;
            return CODEC_FAILED;
        }
        return CODEC_MORE;
    }
    *error = rc == BZ_MEM_ERROR ? CSV_DECODE_NOMEM : CSV_DECODE_CORRUPT;
    return CODEC_FAILED;
}

void bzip2_destroy(void *state) {
    bzip2_state *b = static_cast<bzip2_state *>(state);
    if (b->open) BZ2_bzDecompressEnd(&b->s);
    free(b);
}

}  // namespace

const stream_codec bzip2_codec = {bzip2_create, bzip2_restart, bzip2_step, bzip2_destroy};
