#include "summarizer.h"

#include <string.h>

namespace fieldwick_engine {

namespace {

// Bytes through the first line feed, or all of them.
size_t through_line_feed(const unsigned char *bytes, size_t n, int *found) {
    const void *lf = memchr(bytes, '\n', n);
    *found = lf != nullptr;
    return lf ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - bytes) + 1 : n;
}

uint64_t line_feeds(const unsigned char *bytes, size_t n) {
    uint64_t lines = 0;
    for (size_t i = 0; i < n; i++) lines += bytes[i] == '\n';
    return lines;
}

void clear_track(csv_block_track *t) {
    memset(t, 0, sizeof *t);
    t->boundary = NO_BOUNDARY;
}

}  // namespace

void summarizer::start(const csv_settings &s, uint64_t offset, int count_lines, int counting) {
    memset(&out_, 0, sizeof out_);
    out_.offset = offset;
    out_.version = SUMMARY_VERSION;
    settings_ = s;
    count_lines_ = count_lines;
    counting_ = counting;
    pos_ = offset;
    for (int e = 0; e < ENTRY_STATES; e++) {
        csv_init_settings(&head_[e], &s);
        enter(&head_[e], e);
        head_counts_[e] = csv_counts{0, 0};
        head_alive_[e] = 1;
        clear_track(&out_.head[e]);
    }
    for (int g = 0; g < 2; g++) {
        csv_init_settings(&body_[g], &s);
        body_counts_[g] = csv_counts{0, 0};
        body_alive_[g] = 0;
        clear_track(&out_.body[g]);
    }
    in_body_ = 0;
    if (!lines_cut_records(s.delimiter, s.quote)) {
        out_.flags |= SUMMARY_ONE_PASS;
        // One pass from the start: the head from a record start is the whole answer.
        if (offset == 0)
            for (int e = 1; e < ENTRY_STATES; e++) head_alive_[e] = 0;
    } else if (offset == 0) {
        start_body();
    }
}

void summarizer::release() {
    for (csv_parser &p : head_) csv_free(&p);
    for (csv_parser &p : body_) csv_free(&p);
}

void summarizer::feed_track(csv_parser *p, csv_block_track *t, csv_counts *c,
                            const unsigned char *bytes, size_t n, uint64_t at) {
    size_t used =
        counting_ ? csv_count(p, bytes, n, c) : csv_parse(p, bytes, n, nullptr, nullptr, nullptr);
    drop_held(p);
    if (used == n) return;
    t->fail_at = at + used + 1;
    t->status = static_cast<uint32_t>(csv_error(p));
}

void summarizer::feed_head(const unsigned char *bytes, size_t n) {
    int found = 0;
    size_t take = (out_.flags & SUMMARY_ONE_PASS) ? n : through_line_feed(bytes, n, &found);
    for (int e = 0; e < ENTRY_STATES; e++) {
        if (!head_alive_[e]) continue;
        feed_track(&head_[e], &out_.head[e], &head_counts_[e], bytes, take, pos_);
        if (out_.head[e].fail_at != 0) head_alive_[e] = 0;
    }
    out_.head_length += take;
    pos_ += take;
    if (found) start_body();
    if (take < n) feed_body(bytes + take, n - take);
}

void summarizer::start_body() {
    in_body_ = 1;
    out_.flags |= SUMMARY_HAS_BODY;
    enter(&body_[0], ENTRY_RECORD);
    enter(&body_[1], ENTRY_QUOTED);
    body_alive_[0] = 1;
    // At offset 0 one pass starts at a record start: there is nothing to guess.
    body_alive_[1] = out_.offset != 0;
    met_ = 0;
    q_found_ = 0;
    q_lines_ = 0;
    lockstep_lines_ = 0;
}

void summarizer::feed_body(const unsigned char *bytes, size_t n) {
    csv_block_track *r = &out_.body[0], *q = &out_.body[1];
    while (n > 0) {
        const int stepping = body_alive_[1] && (!q_found_ || lockstep_lines_ < LOCKSTEP_LINES);
        int found = 0;
        uint64_t passed = 0;  // line feeds taken before the piece's last byte
        size_t take = n;
        if (stepping && csv_in_quoted_field(&body_[1])) {
            // Inside a quoted field the quoted track changes state only at a quote byte: at no
            // line feed before the next one can it stand at a record start, nor meet the other.
            // Stepping line by line there cost a call per line through unquoted data.
            const void *quote = memchr(bytes, settings_.quote, n);
            if (quote != nullptr)
                take = static_cast<size_t>(static_cast<const unsigned char *>(quote) - bytes) + 1;
            found = bytes[take - 1] == '\n';
            passed = line_feeds(bytes, take - 1);
        } else if (stepping) {
            take = through_line_feed(bytes, n, &found);
        }
        if (r->boundary == NO_BOUNDARY && body_alive_[0]) {
            // The record-start track starts at its boundary; it is one only inside the block,
            // which a byte fed here shows.
            r->boundary = pos_;
        }
        for (int g = 0; g < 2; g++) {
            if (!body_alive_[g]) continue;
            feed_track(&body_[g], &out_.body[g], &body_counts_[g], bytes, take, pos_);
            if (out_.body[g].fail_at != 0) body_alive_[g] = 0;
        }
        pos_ += take;
        bytes += take;
        n -= take;
        if (stepping && body_alive_[1]) {
            lockstep_lines_ += static_cast<unsigned>(passed);
            q_lines_ += passed;
        }
        if (stepping && found && body_alive_[1]) {
            lockstep_lines_++;
            q_lines_++;
            const int q_at_start = csv_at_record_start(&body_[1]);
            if (q_at_start && !q_found_) {
                q_found_ = 1;
                q->boundary = pos_;
                q->records_to = body_counts_[1].records;
                q->fields_to = body_counts_[1].fields;
                q->lines_to = q_lines_;
            }
            if (q_at_start && body_alive_[0] && csv_at_record_start(&body_[0])) {
                met_ = 1;
                r_at_meeting_ = body_counts_[0];
                q_at_meeting_ = body_counts_[1];
                body_alive_[1] = 0;
            }
        }
    }
}

bool summarizer::feed(const unsigned char *bytes, size_t n) {
    if (n == 0) return true;
    if (count_lines_) out_.lines += line_feeds(bytes, n);
    out_.length += n;
    if (bytes[n - 1] == '\n')
        out_.flags |= SUMMARY_ENDS_LF;
    else
        out_.flags &= ~static_cast<uint32_t>(SUMMARY_ENDS_LF);
    if (in_body_)
        feed_body(bytes, n);
    else
        feed_head(bytes, n);
    // A track that ran out of memory would give another answer than one pass, which holds no
    // more than this one does (item 5): the caller's fallback decides.
    for (const csv_block_track &t : out_.head)
        if (t.status == CSV_STATUS_NOMEM) return false;
    for (const csv_block_track &t : out_.body)
        if (t.status == CSV_STATUS_NOMEM) return false;
    return true;
}

void summarizer::finish() {
    for (int e = 0; e < ENTRY_STATES; e++) {
        csv_block_track &t = out_.head[e];
        t.records = head_counts_[e].records;
        t.fields = head_counts_[e].fields;
        if (t.fail_at == 0) t.exit = static_cast<uint32_t>(entry_of(&head_[e]));
    }
    for (int g = 0; g < 2; g++) {
        csv_block_track &t = out_.body[g];
        t.records = body_counts_[g].records;
        t.fields = body_counts_[g].fields;
        if (t.fail_at == 0) t.exit = static_cast<uint32_t>(entry_of(&body_[g]));
    }
    if (met_) {
        // Item 3: from the meeting on, the quoted track is the record-start track.
        const csv_block_track &r = out_.body[0];
        csv_block_track &q = out_.body[1];
        q.records = q_at_meeting_.records + (r.records - r_at_meeting_.records);
        q.fields = q_at_meeting_.fields + (r.fields - r_at_meeting_.fields);
        q.fail_at = r.fail_at;
        q.status = r.status;
        q.exit = r.exit;
    }
    // A boundary is one of this block only before its end; the next block sees the one there.
    for (csv_block_track &t : out_.body)
        if (t.boundary != NO_BOUNDARY && t.boundary >= out_.offset + out_.length)
            t.boundary = NO_BOUNDARY;
}

}  // namespace fieldwick_engine
