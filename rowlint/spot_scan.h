// Every malformed spot of one input, for rowlint --all and --json: its position, its line, its
// record and what it broke.
//
// Design note.
//  1. One strict parser reads the input from its first byte, on one thread, counting records.
//     The first spot it finds is the one a plain check of the same input finds.
//  2. After a malformed spot the rest of its line is not parsed: reading resumes just after the
//     first carriage return or line feed at or after the offending byte, with a fresh parser.
//     That byte is never itself a line end, so every spot moves reading forward and the scan
//     ends on every input.
//  3. A record that starts after that line end is parsed from its first byte, as in a check of
//     the input cut there.
//  4. A failure of the library (a field too big for memory) ends the scan: its bytes are not
//     data that a line end could be found in.
//
// Glossary.
//  spot: one place where the input breaks the strict quoting rules, or where the library failed.
#ifndef ROWLINT_SPOT_SCAN_H
#define ROWLINT_SPOT_SCAN_H

#include <cstddef>

#include "fieldwick.h"

enum spot_kind {
    SPOT_QUOTE_IN_FIELD,  // a quote byte inside a field that did not open with one
    SPOT_AFTER_QUOTE,  // a byte after a closing quote
    SPOT_OPEN_QUOTE,  // the input ends inside a quoted field
    SPOT_LIBRARY,  // the library failed (status says how)
};

struct lint_spot {
    unsigned long byte;  // 1-based position of the offending byte; one past the end of the
        // input for SPOT_OPEN_QUOTE
    unsigned long line;  // 1-based; a line ends at a line feed, a carriage return, or both
    unsigned long record;  // 1-based, as the parser counts records (blank lines are none)
    spot_kind kind;
    int status;  // csv_error's status: CSV_STATUS_PARSE, or the library's failure
};

// How a scan ended.
enum scan_result {
    SCAN_END,  // the input was read to its end, or to the first spot when one was asked
    SCAN_READ_FAILED,  // a read failed; read_errno holds its reason
    SCAN_STOPPED,  // feed_stop_requested was seen
};

struct scan_request {
    unsigned char delimiter;
    unsigned char quote;
    int all;  // 0: stop at the first spot
    void (*on_spot)(const lint_spot &spot, void *data);
    void *data;
    // Told the bytes read so far after every read, when not null (the progress display).
    void (*on_block)(unsigned long done, void *arg);
    void *block_arg;
};

struct scan_outcome {
    unsigned long spots = 0;
    int read_errno = 0;
};

// Reads `fd` from its offset to its end and calls request.on_spot for each spot in input order.
// Returns a scan_result; a parser that cannot be prepared is reported as SPOT_LIBRARY with
// CSV_STATUS_NOMEM at byte 1.
int scan_spots(int fd, const scan_request &request, scan_outcome *outcome);

// The line ends among the n bytes at s: every carriage return, and every line feed that does
// not follow one. *after_cr tells whether the byte before s was a carriage return, and is set
// to whether the last of these bytes is one.
unsigned long count_line_ends(const unsigned char *s, size_t n, int *after_cr);

#endif
