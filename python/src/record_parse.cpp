/*
 * Feeds a source's blocks to the C parser and gathers the fields and records its callbacks report
 * into the caller's batch. A block passes from feed_block, which settles a leading byte-order
 * mark, through feed_range, which cuts it at the range's end, to feed, which runs the parser and
 * advances the offset and line count. The callbacks return nothing, so they set flags that feed
 * reads afterwards. A failure waits in pending_ until a call of parse finds no new record.
 * locate_record stands apart, with a parser of its own.
 */
#include "record_parse.h"

#include <cstring>

namespace fwpy {

// In runs of 255 bytes, so that the compiler counts in byte lanes.
std::uint64_t count_line_feeds(const unsigned char *b, std::size_t n) {
    std::uint64_t c = 0;
    while (n) {
        // k is one byte wide, so a run of at most 255 matches cannot overflow it; 600 bytes go as
        // 255, 255 and 90.
        const std::size_t run = n < 255 ? n : 255;
        unsigned char k = 0;
        for (std::size_t i = 0; i < run; ++i) k += b[i] == '\n';
        c += k;
        b += run;
        n -= run;
    }
    return c;
}

const char *kind_name(failure_kind k) {
    switch (k) {
        case failure_kind::none: return "none";
        case failure_kind::quote_in_field: return "quote_in_field";
        case failure_kind::byte_after_quote: return "byte_after_quote";
        case failure_kind::unterminated: return "unterminated";
        case failure_kind::no_memory: return "no_memory";
        case failure_kind::too_big: return "too_big";
        case failure_kind::read_failed: return "read_failed";
    }
    return "none";
}

// A mark can only stand at offset 0, so a parse that begins later, or keeps the mark, counts as
// checked from the start.
record_parse::record_parse(byte_source &source, const fieldwick::options &settings,
                           start_place place, std::uint64_t end)
    : source_(source),
      settings_(settings),
      at_(place.begin),
      end_(end),
      records_(place.records_before),
      line_feeds_(place.lines_before),
      bom_checked_(place.begin != 0 || settings.keep_bom) {
    prepare_parser(parser_, settings_, true);
    if (end_ <= at_) done_ = true;  // an empty range
}

record_parse::~record_parse() { csv_free(&parser_); }

// The same batch must come back on each call, since the open record's fields live in it. With
// starting {0, 3} and ends {0, 2, 5, 9, 12}, field 3 is open: 9 bytes are dropped, ends becomes
// {0, 3} and starting {0}.
bool record_parse::parse(record_batch &out) {
    // Keep the open record's fields, at the front.
    const std::size_t first = out.starting.back(), from = out.ends[first];
    out.bytes.drop_front(from);
    std::size_t kept = 1;
    for (std::size_t j = first + 1; j < out.ends.size(); ++j) out.ends[kept++] = out.ends[j] - from;
    out.ends.resize(kept);
    out.starting.assign(1, 0);

    out_ = &out;
    while (!done_ && out.size() == 0) {
        const unsigned char *bytes = nullptr;
        std::size_t n = 0;
        source_.next(bytes, n, block_size_);
        if (n == 0)
            finish();
        else
            feed_block(bytes, n);
    }
    out_ = nullptr;
    if (out.size() != 0) return true;
    failure_ = pending_;
    return false;
}

void record_parse::feed_block(const unsigned char *bytes, std::size_t n) {
    if (!bom_checked_) {
        // The mark may come cut across blocks: its bytes wait until they are known.
        static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
        while (n && bom_held_ < 3 && bytes[0] == mark[bom_held_]) {
            ++bom_held_;
            ++bytes;
            --n;
        }
        if (bom_held_ < 3 && n == 0) return;
        end_bom_check();
    }
    feed_range(bytes, n);
}

// The bytes held as a possible byte-order mark: dropped if they are one, else parsed.
void record_parse::end_bom_check() {
    static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    bom_checked_ = true;
    // A dropped mark still counts in the offset. Held bytes equal the mark's first ones, so for EF
    // BB 41 the first two are replayed from the constant.
    if (bom_held_ == 3)
        at_ += 3;
    else
        feed_range(mark, bom_held_);
}

void record_parse::feed_range(const unsigned char *bytes, std::size_t n) {
    if (done_) return;
    // With at_ 0, end_ 10 and n 16, bytes 0 to 8 are fed first, then byte 9 alone, then 10 to 15
    // as the overrun.
    if (!overrun_ && end_ != no_end && end_ > at_ && end_ - at_ <= n) {
        const std::size_t k = static_cast<std::size_t>(end_ - 1 - at_);
        feed(bytes, k);
        if (done_) return;
        // Closings are compared rather than records, because the terminator of an empty line ends
        // the range just as well.
        const std::size_t closings = closings_;
        feed(bytes + k, 1);
        if (done_) return;
        if (closings_ != closings) {
            stopped_ = done_ = true;
            return;
        }
        overrun_ = true;
        feed(bytes + k + 1, n - k - 1);
    } else {
        feed(bytes, n);
    }
}

void record_parse::feed(const unsigned char *bytes, std::size_t n) {
    if (n == 0) return;
    const std::size_t got = csv_parse(&parser_, bytes, n, on_field, on_record, this);
    // The flags are read before the byte count: a callback's memory failure is known only from its
    // flag, and a strict error after the range's last record must not be reported.
    if (no_memory_) return fail(failure_kind::no_memory, at_ + got, bytes, got);
    if (stopped_) {
        done_ = true;
        return;
    }
    if (got != n) {
        const int status = csv_error(&parser_);
        const failure_kind kind = status == CSV_STATUS_PARSE    ? strict_kind(bytes, got)
                                  : status == CSV_STATUS_TOOBIG ? failure_kind::too_big
                                                                : failure_kind::no_memory;
        return fail(kind, at_ + got, bytes, got);
    }
    line_feeds_ += count_line_feeds(bytes, n);
    // Kept for strict_kind, whose look back may reach the start of its slice; a slice of nothing
    // but spaces leaves the earlier byte in place.
    std::size_t i = n;
    while (i > 0 && is_space(settings_, bytes[i - 1])) --i;
    if (i > 0) last_byte_ = bytes[i - 1];
    at_ += n;
}

void record_parse::finish() {
    // A failed read is settled before csv_fini, which would otherwise judge a cut-off input as if
    // it were whole.
    if (source_.failed()) {
        done_ = true;
        pending_ =
            parse_failure{failure_kind::read_failed, at_, line_feeds_ + 1, records_, open_fields_};
        return;
    }
    if (!bom_checked_) end_bom_check();
    if (done_) return;  // the range ended, or a failure came, in the held bytes
    done_ = true;
    if (csv_fini(&parser_, on_field, on_record, this) != 0)
        fail(failure_kind::unterminated, at_, nullptr, 0);
    else if (no_memory_)
        fail(failure_kind::no_memory, at_, nullptr, 0);
}

void record_parse::fail(failure_kind kind, std::uint64_t byte, const unsigned char *slice,
                        std::size_t before) {
    pending_ = parse_failure{kind, byte, line_feeds_ + count_line_feeds(slice, before) + 1,
                             records_, open_fields_};
    done_ = true;
}

// Strict failures come at a quote byte in an unquoted field, or after a closing quote at a quote
// that follows spaces or at any other byte that is not a space, delimiter or terminator. An
// unquoted field never holds a quote byte, so a failing quote byte after a quote byte (spaces
// between) follows a closing quote.
failure_kind record_parse::strict_kind(const unsigned char *slice, std::size_t at) const {
    if (slice[at] != settings_.quote) return failure_kind::byte_after_quote;
    // With trim on, in "ab" "c the quote at index 5 looks back over the space to a quote, giving
    // byte_after_quote; in ab"c it finds b, giving quote_in_field.
    std::size_t i = at;
    while (i > 0 && is_space(settings_, slice[i - 1])) --i;
    const unsigned char before = i > 0 ? slice[i - 1] : last_byte_;
    return before == settings_.quote ? failure_kind::byte_after_quote
                                     : failure_kind::quote_in_field;
}

void record_parse::on_field(void *bytes, std::size_t length, void *data) {
    record_parse &r = *static_cast<record_parse *>(data);
    if (r.stopped_ || r.no_memory_) return;
    try {
        r.out_->bytes.append(bytes, length);
        r.out_->ends.push_back(r.out_->bytes.size());
    } catch (...) {
        r.no_memory_ = true;
        return;
    }
    ++r.open_fields_;
}

void record_parse::on_record(int, void *data) {
    record_parse &r = *static_cast<record_parse *>(data);
    if (r.stopped_ || r.no_memory_) return;
    ++r.closings_;
    if (r.open_fields_) {
        try {
            // The entry is the index of the next record's first field: after two fields, with ends
            // {0, 1, 3}, it is 2.
            r.out_->starting.push_back(r.out_->ends.size() - 1);
        } catch (...) {
            r.no_memory_ = true;
            return;
        }
        ++r.records_;
        r.open_fields_ = 0;
    }
    if (r.overrun_) r.stopped_ = true;
}

// Reads forward from begin, so the source must start there; if the input ends or fails to parse
// before k records, the place reached so far is returned.
std::pair<std::uint64_t, std::uint64_t> locate_record(byte_source &source,
                                                      const fieldwick::options &s,
                                                      std::uint64_t begin, std::uint64_t k) {
    std::uint64_t at = begin, line_feeds = 0;
    if (k == 0) return {at, 0};
    csv_parser p;
    prepare_parser(p, s, false);
    csv_counts counts{0, 0};
    bool first = begin == 0;
    for (;;) {
        const unsigned char *b = nullptr;
        std::size_t n = 0;
        source.next(b, n, 256 * 1024);
        if (n == 0) break;
        std::size_t i = first ? bom_length(s, b, n) : 0;
        at += i;
        first = false;
        while (i < n) {
            // Pieces end after each terminator byte, so that a closing is at a piece's end.
            std::size_t j = i;
            while (j < n && b[j] != '\n' && b[j] != '\r') ++j;
            if (j < n) ++j;
            // A short count is a parse error; i stays below n, which ends the outer loop too.
            if (csv_count(&p, b + i, j - i, &counts) != j - i) break;
            line_feeds += b[j - 1] == '\n';
            at += j - i;
            i = j;
            if (counts.records == k) {
                csv_free(&p);
                return {at, line_feeds};
            }
        }
        if (i < n) break;
    }
    csv_free(&p);
    return {at, line_feeds};
}

}  // namespace fwpy
