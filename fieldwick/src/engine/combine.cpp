/*
 * Turns block summaries into the result of a single pass by carrying the parser's entry state from
 * block to block. walk::step picks the track that fits the state and adds its counts;
 * walk_summaries checks a whole array, steps through it and then fills the block ends backwards.
 * finish_walk closes the pass from the end state, so it has to come after the last block.
 */
#include "combine.h"

#include <errno.h>

#include "parser_state.h"
#include "summarizer.h"

namespace fieldwick_engine {

bool walk::step(const csv_block_summary &b, csv_block_bounds *own) {
    if (b.offset != r_.size || b.version != SUMMARY_VERSION) {
        errno = EINVAL;
        return false;
    }
    walk_result *r = &r_;
    uint64_t begin = NO_BOUNDARY, records_before = 0, lines_before = 0;
    auto take = [&](uint64_t where, uint64_t records, uint64_t lines) {
        // The first candidate wins, so the calls below must come in file order.
        if (begin != NO_BOUNDARY) return;
        begin = where;
        records_before = records;
        lines_before = lines;
    };
    // Counts from a track into the walk; false when the pass failed there.
    auto pass = [&](const csv_block_track &t) {
        r->records += t.records;
        r->fields += t.fields;
        if (t.fail_at != 0) {
            r->status = static_cast<int>(t.status);
            // Tracks store the failing byte plus one, as 0 means no failure: 11 becomes byte 10.
            r->fail_at = t.fail_at - 1;
            return false;
        }
        r->entry = static_cast<int>(t.exit);
        return true;
    };
    if (r->status == 0) {
        // Where a line feed may be the delimiter or the quote, no position but 0 is a boundary.
        if (b.offset == 0 ||
            (ended_lf_ && r->entry == ENTRY_RECORD && !(b.flags & SUMMARY_ONE_PASS)))
            take(b.offset, r->records, r->lines);
        bool going = true;
        if (b.head_length > 0) going = pass(b.head[r->entry]);
        const uint64_t head_lines = b.offset != 0 && (b.flags & SUMMARY_HAS_BODY) ? 1 : 0;
        if (going && (b.flags & SUMMARY_HAS_BODY)) {
            if (r->entry == ENTRY_RECORD && b.head_length < b.length)
                take(b.offset + b.head_length, r->records, r->lines + head_lines);
            const csv_block_track &t = b.body[r->entry == ENTRY_QUOTED ? 1 : 0];
            // fail_at is one too high, so a boundary at the failing byte itself still counts:
            // boundary 40 with fail_at 41 is taken.
            if (t.boundary != NO_BOUNDARY && (t.fail_at == 0 || t.boundary < t.fail_at))
                take(t.boundary, r->records + t.records_to, r->lines + head_lines + t.lines_to);
            pass(t);
        }
    }
    // Size grows even after a failure, so that later blocks still pass the offset check.
    r->size += b.length;
    r->lines += b.lines;
    if (b.length != 0) ended_lf_ = (b.flags & SUMMARY_ENDS_LF) != 0;
    if (own != nullptr) *own = csv_block_bounds{begin, 0, records_before, lines_before};
    return true;
}

int walk_summaries(const csv_block_summary *s, size_t n, csv_block_bounds *out, walk_result *r) {
    // Checked whole first, so that nothing is filled for blocks that do not fit.
    uint64_t at = 0;
    for (size_t i = 0; i < n; at += s[i].length, i++) {
        if (s[i].offset != at || s[i].version != SUMMARY_VERSION) {
            errno = EINVAL;
            return -1;
        }
    }
    walk w;
    for (size_t i = 0; i < n; i++) w.step(s[i], out != nullptr ? &out[i] : nullptr);
    *r = w.result();
    if (out != nullptr) {
        csv_block_bounds next{r->size, r->size, r->records, r->lines};
        // Backwards, since a block's end is the next one's begin. Begins of 0, none and 250 in 300
        // bytes become 0 to 250, 250 to 250 and 250 to 300.
        for (size_t i = n; i-- > 0;) {
            if (out[i].begin == NO_BOUNDARY) {
                out[i].records_before = next.records_before;
                out[i].lines_before = next.lines_before;
                out[i].begin = next.begin;
            }
            out[i].end = next.begin;
            next = out[i];
        }
    }
    return 0;
}

csv_file_counts finish_walk(const walk_result &r, const csv_settings &s) {
    csv_file_counts c{r.records, r.fields, r.status, r.fail_at};
    if (r.status != 0) return c;
    csv_parser p;
    csv_init_settings(&p, &s);
    enter(&p, r.entry);
    csv_counts last{0, 0};
    // A record still open at the end is counted only here, and an error here is placed at the
    // total size.
    if (csv_fini_count(&p, &last) != 0) {
        c.status = csv_error(&p);
        c.error_offset = r.size;
    }
    c.records += last.records;
    c.fields += last.fields;
    csv_free(&p);
    return c;
}

}  // namespace fieldwick_engine
