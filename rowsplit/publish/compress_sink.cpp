// gzip through ISA-L's deflate at level 1 (its fastest with a real Huffman pass), zstd through
// libzstd at its default level. See compress_sink.h.
#include "publish/compress_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace {

const size_t out_step = 1 << 17;

}  // namespace

const char *compression_suffix(compression kind) {
    switch (kind) {
        case compression::gzip: return ".gz";
        case compression::zstd: return ".zst";
        default: return "";
    }
}

bool parse_compression(const char *arg, compression *kind) {
    // *kind is set only on a match, so a refused argument leaves it alone.
    if (std::strcmp(arg, "gzip") == 0)
        *kind = compression::gzip;
    else if (std::strcmp(arg, "zstd") == 0)
        *kind = compression::zstd;
    else
        return false;
    return true;
}

compress_sink::compress_sink(compression kind) : kind_(kind) {}

compress_sink::~compress_sink() {
    // kind_ tells whether state_ is a malloc'd block or a context that libzstd must free; both
    // calls accept the null of a sink never begun.
    if (kind_ == compression::gzip)
        std::free(state_);
    else
        ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(state_));
    std::free(level_buf_);
}

int compress_sink::begin() {
    if (kind_ == compression::gzip) {
        if (!state_) {
            state_ = std::malloc(sizeof(isal_zstream));
            level_buf_ = static_cast<unsigned char *>(std::malloc(ISAL_DEF_LVL1_DEFAULT));
            if (!state_ || !level_buf_) return ENOMEM;
        }
        isal_zstream *s = static_cast<isal_zstream *>(state_);
        // Puts the fields back to their defaults, level and gzip_flag included, so the settings
        // below must follow it for each member.
        isal_deflate_init(s);
        s->level = 1;
        s->level_buf = level_buf_;
        s->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        s->gzip_flag = IGZIP_GZIP;
        return 0;
    }
    if (!state_ && !(state_ = ZSTD_createCCtx())) return ENOMEM;
    ZSTD_CCtx *c = static_cast<ZSTD_CCtx *>(state_);
    // Drops a frame left unfinished, as after an error, but keeps the context and its parameters.
    ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    return 0;
}

int compress_sink::add(const char *bytes, size_t n, std::string *out) {
    return run(bytes, n, false, out);
}

int compress_sink::end(std::string *out) { return run(nullptr, 0, true, out); }

// Runs the compressor over the bytes, growing *out a step at a time until it has taken them all
// (and, when `last`, written the member's end).
int compress_sink::run(const char *bytes, size_t n, bool last, std::string *out) {
    if (kind_ == compression::gzip) {
        isal_zstream *s = static_cast<isal_zstream *>(state_);
        s->next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes));
        s->avail_in = static_cast<uint32_t>(n);
        s->end_of_stream = last;
        s->flush = NO_FLUSH;
        // Taking all the input is enough for add, since output not yet given stays in the stream's
        // state; end must go on until the gzip trailer is out, which may take several steps.
        do {
            size_t had = out->size();
            // May move the string's bytes, so next_out is taken anew after it.
            out->resize(had + out_step);
            s->next_out = reinterpret_cast<uint8_t *>(&(*out)[had]);
            s->avail_out = static_cast<uint32_t>(out_step);
            int rc = isal_deflate(s);
            // With 1000 bytes before and 131000 of the step unused, 132072 - 131000 leaves 1072.
            // Cut before the error check, so that no filler stays in *out.
            out->resize(had + out_step - s->avail_out);
            if (rc != COMP_OK) return EINVAL;
        } while (s->avail_in > 0 || (last && s->internal_state.state != ZSTATE_END));
        return 0;
    }
    ZSTD_CCtx *c = static_cast<ZSTD_CCtx *>(state_);
    ZSTD_inBuffer in = {bytes, n, 0};
    size_t left;
    do {
        size_t had = out->size();
        out->resize(had + out_step);
        ZSTD_outBuffer o = {&(*out)[had], out_step, 0};
        // With ZSTD_e_end the result is the bytes still to flush, 0 once the frame is complete;
        // with ZSTD_e_continue it is a mere hint, so the loop heeds it only when `last`.
        left = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        out->resize(had + o.pos);
        if (ZSTD_isError(left))
            return ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation ? ENOMEM : EINVAL;
    } while (in.pos < in.size || (last && left != 0));
    return 0;
}
