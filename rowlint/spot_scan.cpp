/*
 * Feeds a descriptor's bytes, block by block, to a strict parser and reports where it stops.
 * scan_spots owns the block and the read loop, while a scan object carries the parser and the line
 * and record counts from one block to the next, so a record or a skipped line may span reads. Its
 * take switches between parsing and looking for a line end, and finish asks the parser about an
 * unfinished record. A 0 from report or take ends the scan.
 */
#include "spot_scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "feed.h"

namespace {

enum { SCAN_BLOCK = 128 << 10 };

int start_parser(csv_parser *p, const scan_request &request) {
    const csv_settings strict = {CSV_OPT_STRICT | CSV_OPT_STRICT_END, request.delimiter,
                                 request.quote};
    return csv_init_settings(p, &strict);
}

spot_kind kind_of(const csv_parser *p) {
    switch (csv_fault(p)) {
        case CSV_FAULT_QUOTE_IN_FIELD: return SPOT_QUOTE_IN_FIELD;
        case CSV_FAULT_AFTER_QUOTE: return SPOT_AFTER_QUOTE;
        case CSV_FAULT_OPEN_QUOTE: return SPOT_OPEN_QUOTE;
        default: return SPOT_LIBRARY;
    }
}

// The position of the first carriage return or line feed among the n bytes at s, or n.
size_t next_line_end(const unsigned char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (s[i] == '\r' || s[i] == '\n') return i;
    return n;
}

// The state of one scan between reads.
struct scan {
    const scan_request &request;
    scan_outcome *outcome;
    csv_parser parser;
    csv_counts counts = {0, 0};  // records of the parser since it started
    unsigned long records_before = 0;  // records of the parsers before it, spots' records too
    unsigned long line = 1;  // the line of the next byte not yet counted
    int after_cr = 0;
    int skipping = 0;  // looking for the line end after a spot

    scan(const scan_request &r, scan_outcome *o) : request(r), outcome(o) {}

    // Reports a spot at the 0-based `offset`; 0 when the scan ends with it.
    int report(unsigned long offset, spot_kind kind, int status) {
        // The open record follows the complete ones: with 3 records before this parser and 2
        // complete in it, the spot is in record 6. The bytes before `offset` must be counted
        // already, or `line` is too low.
        lint_spot spot = {offset + 1, line,
                          records_before + static_cast<unsigned long>(counts.records) + 1, kind,
                          status};
        outcome->spots++;
        request.on_spot(spot, request.data);
        return kind != SPOT_LIBRARY && kind != SPOT_OPEN_QUOTE && request.all;
    }

    void count_lines(const unsigned char *s, size_t n) { line += count_line_ends(s, n, &after_cr); }

    // The n bytes at s, `base` bytes into the input. 0 when the scan ends in them.
    int take(const unsigned char *s, size_t n, unsigned long base) {
        size_t at = 0;
        while (at < n) {
            if (skipping) {
                const size_t end = at + next_line_end(s + at, n - at);
                // No line end in this block: `skipping` stays set and the search goes on in the
                // next one.
                if (end == n) {
                    count_lines(s + at, n - at);
                    return 1;
                }
                // After a CR LF pair's carriage return, the line feed is left to the new parser as
                // a blank line; after_cr keeps it from counting as a second line.
                count_lines(s + at, end + 1 - at);
                at = end + 1;
                skipping = 0;
                csv_free(&parser);
                // The broken record counts too: after a spot in record 3, with 2 complete, this
                // adds 3 and the next record is 4.
                records_before += static_cast<unsigned long>(counts.records) + 1;
                counts = {0, 0};
                if (start_parser(&parser, request) != 0)
                    return report(base + at, SPOT_LIBRARY, CSV_STATUS_NOMEM);
                continue;
            }
            const size_t done = csv_count(&parser, s + at, n - at, &counts);
            count_lines(s + at, done);
            if (done == n - at) return 1;
            at += done;
            // The offending byte is not counted yet; the skip that follows starts at it and counts
            // from there.
            if (!report(base + at, kind_of(&parser), csv_error(&parser))) return 0;
            skipping = 1;
        }
        return 1;
    }

    void finish(unsigned long size) {
        // The record being skipped was already reported, and its parser has stopped at the fault.
        if (skipping) return;
        if (csv_fini_count(&parser, &counts) != 0)
            report(size, kind_of(&parser), csv_error(&parser));
    }
};

}  // namespace

unsigned long count_line_ends(const unsigned char *s, size_t n, int *after_cr) {
    if (n == 0) return 0;
    // The byte before s[0] is known only through *after_cr. With it 0, "\r\n\n" gives 2: the
    // carriage return and the second line feed.
    unsigned long ends = s[0] == '\r' || (s[0] == '\n' && !*after_cr);
    for (size_t i = 1; i < n; i++) ends += (s[i] == '\r') + (s[i] == '\n' && s[i - 1] != '\r');
    *after_cr = s[n - 1] == '\r';
    return ends;
}

int scan_spots(int fd, const scan_request &request, scan_outcome *outcome) {
    scan sc(request, outcome);
    if (start_parser(&sc.parser, request) != 0) {
        sc.report(0, SPOT_LIBRARY, CSV_STATUS_NOMEM);
        return SCAN_END;
    }
    unsigned char *block = static_cast<unsigned char *>(malloc(SCAN_BLOCK));
    if (block == nullptr) {
        sc.report(0, SPOT_LIBRARY, CSV_STATUS_NOMEM);
        csv_free(&sc.parser);
        return SCAN_END;
    }
    unsigned long offset = 0;
    int result = SCAN_END;
    for (;;) {
        if (feed_stop_requested) {
            result = SCAN_STOPPED;
            break;
        }
        const ssize_t got = read(fd, block, SCAN_BLOCK);
        if (got < 0) {
            // Going round again checks the stop flag before the next read, so a signal that sets
            // it ends the scan.
            if (errno == EINTR) continue;
            outcome->read_errno = errno;
            result = SCAN_READ_FAILED;
            break;
        }
        if (got == 0) {
            sc.finish(offset);
            break;
        }
        const int goes_on = sc.take(block, static_cast<size_t>(got), offset);
        // Advanced only after take, which needs the offset of the block's first byte; on_block
        // then gets the total with this block included.
        offset += static_cast<unsigned long>(got);
        if (request.on_block != nullptr) request.on_block(offset, request.block_arg);
        if (!goes_on) break;
    }
    free(block);
    csv_free(&sc.parser);
    return result;
}
