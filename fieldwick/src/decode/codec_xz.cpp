// xz through liblzma, which joins concatenated streams and their padding itself: the one member
// is the whole input, and it ends only with the input.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lzma.h>

#include "fieldwick.h"
#include "stream_codec.h"

namespace {

int xz_begin(lzma_stream *s) {
    lzma_ret rc = lzma_stream_decoder(s, UINT64_MAX, LZMA_CONCATENATED);
    return rc == LZMA_OK          ? CSV_DECODE_OK
           : rc == LZMA_MEM_ERROR ? CSV_DECODE_NOMEM
                                  : CSV_DECODE_CORRUPT;
}

void *xz_create(void) {
    lzma_stream *s = static_cast<lzma_stream *>(malloc(sizeof(lzma_stream)));
    if (!s) return nullptr;
    const lzma_stream init = LZMA_STREAM_INIT;
    memcpy(s, &init, sizeof init);
    if (xz_begin(s) != CSV_DECODE_OK) {
        lzma_end(s);
        free(s);
        return nullptr;
    }
    return s;
}

int xz_restart(void *state) { return xz_begin(static_cast<lzma_stream *>(state)); }

int xz_error(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: return CSV_DECODE_NOMEM;
        case LZMA_DATA_ERROR:
        case LZMA_FORMAT_ERROR: return CSV_DECODE_CORRUPT;
        case LZMA_OPTIONS_ERROR: return CSV_DECODE_UNSUPPORTED;
        case LZMA_BUF_ERROR: return CSV_DECODE_TRUNCATED;
        default: return CSV_DECODE_CORRUPT;
    }
}

int xz_step(void *state, const unsigned char *in, size_t in_len, size_t *in_used,
            unsigned char *out, size_t out_len, size_t *out_made, int at_end, int *error) {
    lzma_stream *s = static_cast<lzma_stream *>(state);
    s->next_in = in;
    s->avail_in = in_len;
    s->next_out = out;
    s->avail_out = out_len;
    // LZMA_FINISH tells liblzma that no stream follows the one it is in.
    lzma_ret rc = lzma_code(s, at_end ? LZMA_FINISH : LZMA_RUN);
    *in_used = in_len - s->avail_in;
    *out_made = out_len - s->avail_out;
    if (rc == LZMA_STREAM_END) return CODEC_END;
    if (rc == LZMA_OK) return CODEC_MORE;
    if (rc == LZMA_BUF_ERROR && !(at_end && *in_used == in_len && *out_made < out_len))
        return CODEC_MORE;  // no progress possible yet, but more is coming
    *error = xz_error(rc);
    return CODEC_FAILED;
}

void xz_destroy(void *state) {
    lzma_end(static_cast<lzma_stream *>(state));
    free(state);
}

}  // namespace

const stream_codec xz_codec = {xz_create, xz_restart, xz_step, xz_destroy};
