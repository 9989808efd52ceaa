// The start of an input: compressed or not, told by its first bytes looked at without consuming
// them, and a UTF-8 byte-order mark there, which is not data. Compressed inputs are fed to the
// parser decoded here; plain inputs keep their own paths.
#ifndef BRINDLE_DECODED_INPUT_H
#define BRINDLE_DECODED_INPUT_H

#include "chunk_feed.h"
#include "feed.h"

struct progress;

// Whether the bytes from fd's offset on are compressed: a regular file's are read with pread,
// a pipe's copied with tee, so that a plain input is read afterwards as if never looked at. Other
// descriptors (terminals, sockets, devices) are taken as plain. A plain input's UTF-8 mark is
// then passed over (the offset moved past it, or its bytes read from the pipe), with *bom set to
// 1; a compressed input's mark is found by feed_decoded.
int start_input(int fd, int *bom);

// The UTF-8 byte-order mark, and its length.
extern const char utf8_bom[];
enum { UTF8_BOM_LENGTH = 3 };

// Feeds the decoded bytes of fd to `parser`, decoded on a thread of their own (with up to `jobs`
// more where the file's members allow) while this one parses, into `result`, a segment of `kind` (its join's callbacks where it has one), as
// feed_rest does. csv_fini has run after FEED_END. A bad stream or a failed read ends it with
// FEED_READ_FAILED: *decode_error is then the CSV_DECODE_* code (CSV_DECODE_SYSTEM with
// end->read_errno for a read). A UTF-8 mark at the start of the decoded bytes is passed over,
// with *bom set to 1 before anything is parsed. Positions in *end count decoded bytes after the
// mark. `meter`, when not null, is shown the compressed bytes read.
int feed_decoded(int fd, csv_parser *parser, unsigned jobs, const segment_kind &kind, void *result,
                 progress *meter, feed_ending *end, int *bom, int *decode_error);

// A compressed input decoded on a thread of its own into a pipe, for a reader that takes a
// descriptor. A UTF-8 mark at the start of the decoded bytes is left out of the pipe.
struct decoded_pipe;
// Starts decoding fd; null with errno set when no pipe or thread could be had.
decoded_pipe *start_decoded_pipe(int fd, unsigned jobs);
// The pipe's read end.
int decoded_pipe_fd(const decoded_pipe *p);
// 1 once a mark was left out; read it after the pipe's bytes.
int decoded_pipe_bom(const decoded_pipe *p);
// The compressed bytes read so far.
unsigned long long decoded_pipe_consumed(const decoded_pipe *p);
// Closes the read end and ends the thread (left to end by itself after a stop, when it may be
// waiting for input). The CSV_DECODE_* of the decoding (CSV_DECODE_OK when it reached the end or
// the reader left first), with *read_errno for CSV_DECODE_SYSTEM.
int finish_decoded_pipe(decoded_pipe *p, bool stopped, int *read_errno);

// A compressed input decoded on the calling thread (and the decoder's workers) as it is read,
// with no pipe between: for a reader that takes a csv_stream and a source whose reads never wait
// long (a regular file), since a stop cannot interrupt them. The decoder's workers start with
// every signal blocked, which stay the calling thread's. A UTF-8 mark at the start of the decoded
// bytes is left out.
struct decoded_reader;
// Opens fd; null with errno set.
decoded_reader *open_decoded_reader(int fd, unsigned jobs);
// The csv_stream read of a decoded_reader (ctx): the bytes stored, 0 at the end, or -1.
long decoded_reader_read(void *ctx, void *buf, size_t n);
int decoded_reader_bom(const decoded_reader *r);
unsigned long long decoded_reader_consumed(const decoded_reader *r);
// Closes the decoder: the CSV_DECODE_* of the decoding, with *read_errno for CSV_DECODE_SYSTEM.
int close_decoded_reader(decoded_reader *r, int *read_errno);

// The words for a failed decoded feed: csv_decode_strerror, or the read's strerror.
const char *decoded_failure(int decode_error, int read_errno);

#endif
