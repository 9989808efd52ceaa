// The per-input loop that rowtally and rowlint share: prepare a parser, open the operand, read
// it to its end (in chunks on worker threads when that pays, else read by read), end the parse
// and close the input. What to print about the outcome is each program's own business.
#ifndef BRINDLE_INPUT_H
#define BRINDLE_INPUT_H

#include <sys/types.h>

#include "chunk_feed.h"
#include "feed.h"

struct progress;

struct input_options {
    parse_settings parse;
    unsigned jobs = 1;  // 1: the one-thread loop
    int show_progress = 0;  // --progress
    chunk_plan plan;  // how chunks are cut (jobs is taken from above)
    off_t parallel_from;  // regular files of at least this many bytes are read in chunks
    input_options();
};

// The outcome of read_input besides the feed_result values.
enum { INPUT_NOT_OPENED = -20 };

// How the input's feed ended; fini is csv_fini's result after FEED_READ_FAILED too.
struct input_outcome : feed_ending {
    int fed = FEED_END;  // a feed_result, or INPUT_NOT_OPENED
    // FEED_READ_FAILED of a compressed input: its CSV_DECODE_*; 0 for a plain input.
    int decode_error = 0;
    // 1: a UTF-8 byte-order mark began the input and was passed over; positions count from
    // after it.
    int bom = 0;
};

// Reads one operand (standard input when names_stdin(path)) into `result`, a segment of
// `kind`. An operand that cannot be opened has been reported ("Failed to open file ...") when
// INPUT_NOT_OPENED comes back. csv_fini runs with the callbacks (csv_fini_count for a kind
// that counts) after the end of the input and after a read failure, not after a parse failure
// or a stop. Standard input is closed once
// read; a later operand naming it is an empty input. A parser that cannot be prepared ends the
// program with "Failed to initialize csv parser", status 1.
input_outcome read_input(const char *path, const input_options &options, const segment_kind &kind,
                         void *result);

// How an input is read, decided once when it is opened, from one fstat: in chunks on worker
// threads when that pays (a regular file of at least parallel_from bytes from its offset, jobs
// above 1, and chunks_possible), else read by read. Asked again later, the system might answer
// otherwise (a failing fstat, a file that grew), and parts of one run would disagree.
struct chunk_choice {
    int regular = 0;  // a regular file, `end` bytes long
    int chunked = 0;
    off_t end = 0;
};
chunk_choice choose_chunks(int fd, const input_options &options);

// The rest of an open descriptor, from its offset to choice.end: in chunks on worker threads
// when the choice says so, else read by read with `parser`, which is then in the state the
// bytes before left it in. The callbacks are kind.join's where kind has a join, else kind's.
// Returns a feed_result, with the details in *end; csv_fini has run after FEED_END, not after a
// failure.
int feed_rest(int fd, csv_parser *parser, const input_options &options, const chunk_choice &choice,
              const segment_kind &kind, void *result, progress *meter, feed_ending *end);

// The --progress display for the rest of an open descriptor (its size known for a regular
// file), named `name`.
progress *input_progress(int fd, const char *name);

// The test-only builds of the programs (compiled with BRINDLE_TEST_CHUNK_SIZE) cut chunks of a
// few bytes, read them in smaller pieces, compare guesses for two lines only, cut every regular
// file, and print a progress line at every update: small inputs then meet every border case.
#include "progress.h"
inline void apply_test_build_settings(input_options &options) {
#ifdef BRINDLE_TEST_CHUNK_SIZE
    options.plan.chunk_size = BRINDLE_TEST_CHUNK_SIZE;
    options.plan.piece_size = BRINDLE_TEST_CHUNK_SIZE / 3 + 1;
    options.plan.lockstep_lines = 2;
    options.parallel_from = 0;
    progress_line_interval_ms = 0;
#else
    (void)options;
#endif
}

#endif
