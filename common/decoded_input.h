// Compressed inputs: told by their first bytes, looked at without consuming them, and fed to
// the parser decoded. Plain inputs never come here and keep their own paths.
#ifndef BRINDLE_DECODED_INPUT_H
#define BRINDLE_DECODED_INPUT_H

#include "chunk_feed.h"
#include "feed.h"

struct progress;

// Whether the bytes from fd's offset on are compressed: a regular file's are read with pread,
// a pipe's copied with tee, so that a plain input is read afterwards as if never looked at. Other
// descriptors (terminals, sockets, devices) are taken as plain.
int input_is_compressed(int fd);

// Feeds the decoded bytes of fd to `parser`, with up to `jobs` threads decoding where the file's
// members allow, into `result`, a segment of `kind` (its join's callbacks where it has one), as
// feed_rest does. csv_fini has run after FEED_END. A bad stream or a failed read ends it with
// FEED_READ_FAILED: *decode_error is then the CSV_DECODE_* code (CSV_DECODE_SYSTEM with
// end->read_errno for a read). Positions in *end count decoded bytes. `meter`, when not null,
// is shown the compressed bytes read.
int feed_decoded(int fd, csv_parser *parser, unsigned jobs, const segment_kind &kind,
                 void *result, progress *meter, feed_ending *end, int *decode_error);

// The words for a failed decoded feed: csv_decode_strerror, or the read's strerror.
const char *decoded_failure(int decode_error, int read_errno);

#endif
