// Private to the library: the summary of one block of an input, computed from its bytes alone,
// fed in pieces of any size.
//
// Design note.
//  1. A block is a head and a body. The head runs through the block's first line feed (the
//     whole block when it has none, or when lines do not cut records); the body is the rest.
//     The block at offset 0 has no head.
//  2. The head is parsed from each of the six entry states (parser_state.h), the body from the
//     two that can hold just past a line feed. Which one held is known only when the blocks
//     before have been combined in order (combine.h).
//  3. Both body tracks go line by line at first. Where both stand at a record start after the
//     same line feed they have met: from there on they go alike, so the quoted track stops and
//     takes the record-start track's counts from that point (the meeting).
//  4. The quoted track goes line by line at least until it first stands at a record start (its
//     first boundary), so that this point is known to the byte.
//  5. Counting only: no track holds the bytes of a field across pieces (drop_held).
//  6. A track that fails stops there; its counts are those up to the failing byte.
//
// Glossary.
//  track     one parse of a stretch from one entry state.
//  meeting   the point of item 3.
//  boundary  a record boundary: offset 0, or just past a line feed where one pass is at a
//            record start.
#ifndef FIELDWICK_ENGINE_SUMMARIZER_H
#define FIELDWICK_ENGINE_SUMMARIZER_H

#include <stddef.h>
#include <stdint.h>

#include "fieldwick.h"
#include "parser_state.h"

namespace fieldwick_engine {

enum {
    SUMMARY_VERSION = 1,
    // csv_block_summary.flags
    SUMMARY_HAS_BODY = 1,  // the block has a body (item 1), maybe empty
    SUMMARY_ENDS_LF = 2,  // the block's last byte is a line feed
    SUMMARY_ONE_PASS = 4,  // lines do not cut records with these settings: all head
};
const uint64_t NO_BOUNDARY = UINT64_MAX;

// Lines compared in step before the two body tracks go on whole without looking for a meeting.
enum { LOCKSTEP_LINES = 64 };

class summarizer {
public:
    // count_lines: fill `lines` (one more pass over the bytes; the file counters skip it).
    // counting 0: no records or fields are counted (a check wants only where a parse fails),
    // which lets the parse skip its deliveries.
    void start(const csv_settings &s, uint64_t offset, int count_lines, int counting = 1);
    // False after an allocation failed; the summary is then not to be used.
    bool feed(const unsigned char *bytes, size_t n);
    // Ends the block; the summary is complete.
    void finish();
    void release();
    const csv_block_summary &summary() const { return out_; }

private:
    void feed_head(const unsigned char *bytes, size_t n);
    void start_body();
    void feed_body(const unsigned char *bytes, size_t n);
    void feed_track(csv_parser *p, csv_block_track *t, csv_counts *c, const unsigned char *bytes,
                    size_t n, uint64_t at);

    csv_block_summary out_;
    csv_settings settings_;
    int count_lines_;
    int counting_;
    int in_body_;
    uint64_t pos_;  // offset of the next byte
    csv_parser head_[ENTRY_STATES];
    csv_counts head_counts_[ENTRY_STATES];
    int head_alive_[ENTRY_STATES];
    csv_parser body_[2];
    csv_counts body_counts_[2];
    int body_alive_[2];
    int met_;
    csv_counts r_at_meeting_, q_at_meeting_;
    int q_found_;  // the quoted track has passed its first boundary
    uint64_t q_lines_;  // line feeds the quoted track has passed
    unsigned lockstep_lines_;
};

}  // namespace fieldwick_engine

#endif
