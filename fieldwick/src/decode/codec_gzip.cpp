// gzip members through ISA-L's streaming inflate, which reads the header, checks the CRC-32 and
// length in the trailer, and stops at the member's end.
#include <stdlib.h>

#include <isa-l/igzip_lib.h>

#include "fieldwick.h"
#include "stream_codec.h"

namespace {

void *gzip_create(void) {
    inflate_state *s = static_cast<inflate_state *>(malloc(sizeof(inflate_state)));
    if (s) {
        isal_inflate_init(s);
        s->crc_flag = ISAL_GZIP;
    }
    return s;
}

int gzip_restart(void *state) {
    inflate_state *s = static_cast<inflate_state *>(state);
    isal_inflate_reset(s);
    s->crc_flag = ISAL_GZIP;
    return CSV_DECODE_OK;
}

int gzip_error(int isal_status) {
    switch (isal_status) {
        case ISAL_INCORRECT_CHECKSUM: return CSV_DECODE_CHECKSUM;
        case ISAL_NEED_DICT:
        case ISAL_UNSUPPORTED_METHOD: return CSV_DECODE_UNSUPPORTED;
        default: return CSV_DECODE_CORRUPT;
    }
}

int gzip_step(void *state, const unsigned char *in, size_t in_len, size_t *in_used,
              unsigned char *out, size_t out_len, size_t *out_made, int at_end, int *error) {
    inflate_state *s = static_cast<inflate_state *>(state);
    // ISA-L counts in 32 bits: feed it at most 1 GiB at a time.
    const size_t cap = (size_t)1 << 30;
    s->next_in = const_cast<unsigned char *>(in);
    s->avail_in = (uint32_t)(in_len < cap ? in_len : cap);
    s->next_out = out;
    s->avail_out = (uint32_t)(out_len < cap ? out_len : cap);
    size_t offered_in = s->avail_in, offered_out = s->avail_out;
    int rc = isal_inflate(s);
    *in_used = offered_in - s->avail_in;
    *out_made = offered_out - s->avail_out;
    if (rc < 0) {
        *error = gzip_error(rc);
        return CODEC_FAILED;
    }
    if (s->block_state == ISAL_BLOCK_FINISH) return CODEC_END;
    if (at_end && *in_used == in_len && *out_made < offered_out) {
        // All input taken, room left over, and still inside the member.
        *error = CSV_DECODE_TRUNCATED;
        return CODEC_FAILED;
    }
    return CODEC_MORE;
}

void gzip_destroy(void *state) { free(state); }

}  // namespace

const stream_codec gzip_codec = {gzip_create, gzip_restart, gzip_step, gzip_destroy};
