// Feeding one input to a parser, read by read, with a way for a signal handler to stop it.
#ifndef BRINDLE_FEED_H
#define BRINDLE_FEED_H

#include <csignal>

#include "fieldwick.h"

// How a feed ended.
enum feed_result {
    FEED_END = 0,  // a read gave no bytes: the end of the input
    FEED_PARSE_FAILED = -1,  // csv_parse consumed fewer bytes than it was given
    FEED_READ_FAILED = -2,  // a read failed; errno holds its reason
    FEED_STOPPED = -3,  // feed_stop_requested was set
    FEED_READY = -4,  // feed_until_ready: the program is ready at a record start
};

// Set when a stop was asked for; a feed then ends with FEED_STOPPED at the next read.
// A handler may still set it directly, but a stop that lands just before a read which then
// blocks is seen only when that read returns; request_feed_stop also wakes the wait.
extern volatile sig_atomic_t feed_stop_requested;

// Async-signal-safe: sets feed_stop_requested and wakes a feed that waits for input.
// Keeps errno. Its signature lets it serve as a handler itself.
void request_feed_stop(int sig);

// A csv_stream read over the descriptor pointed to by ctx, as feed_descriptor reads: a read
// that would wait waits beside the stop pipe, and a stop ends it with -1 and errno EINTR.
long descriptor_stream_read(void *ctx, void *buf, size_t n);

// For a program whose callbacks met a failure of their own: the rest of the block the parser
// holds is parsed without effect and no more of the input is read. The feed then ends as a stop
// would (FEED_STOPPED, the same flag); the program tells the two apart by its own status.
void feed_give_up(void);

// Where a feed's bytes go: csv_parse with the callbacks on `data`, or, when `counts` is set,
// csv_count into it, which adds there what callbacks counting every delivery would (cb1, cb2
// and data then unused), and faster.
struct feed_target {
    csv_field_callback cb1;
    csv_record_callback cb2;
    void *data;
    csv_counts *counts;
};

// csv_parse or csv_count, and csv_fini or csv_fini_count, as the target says.
size_t target_parse(csv_parser *parser, const void *bytes, size_t n, const feed_target &to);
int target_fini(csv_parser *parser, const feed_target &to);

// Feeds the descriptor `fd` to `parser` read by read (at most 128 KiB each), into `to`. Each
// read returns what the descriptor holds, so a pipe is parsed as its bytes arrive, and each read
// block goes to the parser whole (it gives the same callbacks for any split of its input).
// Returns FEED_END when a read gave no bytes (csv_fini is left to the caller). On
// FEED_PARSE_FAILED, *stop_offset (if not null) is the 0-based position in the whole
// input of the first byte not consumed, and csv_error(parser) tells why. On FEED_READ_FAILED
// errno is the failed read's own reason; the bytes read before it have been parsed. The
// descriptor of a stdio stream must not have been read through the stream, whose buffer is not
// used. `on_block`, when not null, is told the bytes parsed so far after every block (the
// progress display uses it).
int feed_descriptor(int fd, csv_parser *parser, const feed_target &to, unsigned long *stop_offset,
                    void (*on_block)(unsigned long done, void *arg), void *arg);

// The one-thread loop on a regular file until the program is ready for the rest to go another
// way: reads from the descriptor's offset, block by block (at most block_size bytes each, and
// at most 128 KiB), and after the part of each block up to its last line feed asks
// `ready(data)` wherever the parser then stands at a record start. FEED_READY there, with the
// descriptor's offset at that record start; else how the input ended (FEED_END, the offset at
// the end; FEED_PARSE_FAILED with *stop_offset counted from the offset it started at;
// FEED_READ_FAILED; FEED_STOPPED). csv_fini is left to the caller. `on_block` as for
// feed_descriptor.
int feed_until_ready(int fd, csv_parser *parser, csv_field_callback cb1, csv_record_callback cb2,
                     void *data, int (*ready)(const void *data), size_t block_size,
                     unsigned long *stop_offset, void (*on_block)(unsigned long done, void *arg),
                     void *arg);

#endif
