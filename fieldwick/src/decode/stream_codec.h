// Private to the library: the streaming decoders of one compressed format each, behind one table
// of functions, for the pieces of input that are decoded on the reading thread.
//
// 1. A codec decodes one member (gzip, bzip2) or frame (zstd), or the rest of the input (xz,
//    whose library joins its own streams), and says where it ends: the bytes after it are left
//    unconsumed for the caller, who looks at them for the next member.
// 2. A step never stores more than out_len bytes, whatever the ratio: memory stays bounded.
// 3. Failures come back as CSV_DECODE_* codes; nothing is printed.
//
// Glossary: a "member" is one independently decodable piece of a compressed file: a gzip
// member, a zstd frame, a bzip2 stream, or for xz the whole input.
#ifndef FIELDWICK_DECODE_STREAM_CODEC_H
#define FIELDWICK_DECODE_STREAM_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a step reached.
enum codec_step {
    CODEC_MORE = 0,  // the member goes on: give it more input or more room
    CODEC_END = 1,  // the member ended; *in_used stops right after it
    CODEC_FAILED = -1  // *error holds a CSV_DECODE_* code
};

struct stream_codec {
    // A fresh state ready for a member, or null when memory runs out.
    void *(*create)(void);
    // Makes the state ready for the next member; 0, or a CSV_DECODE_* code.
    int (*restart)(void *state);
    // Decodes from in[0, in_len) into out[0, out_len). at_end: no input follows in_len. Sets
    // *in_used and *out_made; returns a codec_step.
    int (*step)(void *state, const unsigned char *in, size_t in_len, size_t *in_used,
                unsigned char *out, size_t out_len, size_t *out_made, int at_end, int *error);
    void (*destroy)(void *state);
};

// The codec of a CSV_FORMAT_* other than plain, or null.
const stream_codec *codec_for_format(int format);

extern const stream_codec gzip_codec;
extern const stream_codec zstd_codec;
extern const stream_codec xz_codec;
extern const stream_codec bzip2_codec;

#ifdef __cplusplus
}
#endif

#endif
