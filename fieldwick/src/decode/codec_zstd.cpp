// zstd frames through libzstd's streaming decompression, one frame per member: the call that
// ends a frame returns 0, and the input after it is left for the caller. Skippable frames are
// members that decode to nothing.
#include <zstd.h>
#include <zstd_errors.h>

#include "fieldwick.h"
#include "stream_codec.h"

namespace {

void *zstd_create(void) { return ZSTD_createDCtx(); }

int zstd_restart(void *state) {
    size_t rc = ZSTD_DCtx_reset(static_cast<ZSTD_DCtx *>(state), ZSTD_reset_session_only);
    return ZSTD_isError(rc) ? CSV_DECODE_CORRUPT : CSV_DECODE_OK;
}

int zstd_error(size_t rc) {
    switch (ZSTD_getErrorCode(rc)) {
        case ZSTD_error_memory_allocation: return CSV_DECODE_NOMEM;
        case ZSTD_error_checksum_wrong: return CSV_DECODE_CHECKSUM;
        case ZSTD_error_dictionary_wrong:
        case ZSTD_error_frameParameter_unsupported:
        case ZSTD_error_frameParameter_windowTooLarge: return CSV_DECODE_UNSUPPORTED;
        default: return CSV_DECODE_CORRUPT;
    }
}

int zstd_step(void *state, const unsigned char *in, size_t in_len, size_t *in_used,
              unsigned char *out, size_t out_len, size_t *out_made, int at_end, int *error) {
    ZSTD_inBuffer input = {in, in_len, 0};
    ZSTD_outBuffer output = {out, out_len, 0};
    size_t rc = ZSTD_decompressStream(static_cast<ZSTD_DCtx *>(state), &output, &input);
    *in_used = input.pos;
    *out_made = output.pos;
    if (ZSTD_isError(rc)) {
        *error = zstd_error(rc);
        return CODEC_FAILED;
    }
    if (rc == 0) return CODEC_END;
    // The frame is unfinished: with all input taken and room to spare, nothing more can come.
    if (at_end && input.pos == in_len && output.pos < out_len) {
        *error = CSV_DECODE_TRUNCATED;
        return CODEC_FAILED;
    }
    return CODEC_MORE;
}

void zstd_destroy(void *state) { ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(state)); }

}  // namespace

const stream_codec zstd_codec = {zstd_create, zstd_restart, zstd_step, zstd_destroy};
