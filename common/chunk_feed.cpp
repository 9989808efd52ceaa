// Design note.
//  1. Every chunk but the first starts just past a line feed. There the true parser is in one
//     of two states: R (a record starts, nothing held) or Q (inside a quoted field).
//  2. A worker parses its chunk under both guesses, each into segments of its own, so the
//     resolver never has to parse a chunk again: it only picks, chunk by chunk, the result of
//     the guess that the chunk before it proved true.
//  3. A Q parse starts with nothing held. Which bytes end fields and records, and where strict
//     rules fail, do not depend on the held bytes; only delivered lengths and buffer growth do.
//  4. Once both parses stand at a record start after the same byte (the meeting point), they
//     go on identically; the Q parse stops there and takes the R parse's results from it on.
//  5. Results are joined in file order: each chunk's head segment of the guess that holds,
//     then the tail (after the meeting point) where that guess met the other.
//  6. The first chunk whose true guess failed ends the input there, with its byte position.
//  7. Anything the one-thread loop might meet differently is declined before a byte of the
//     result is added: a read error, a failed allocation in a parser, a quoted field held
//     across chunks that grows past the plan's carry limit (there the field buffer must grow,
//     or fail to grow, exactly as in one parse). The caller then reads the input alone.
//  8. Memory per worker: one piece buffer and two parsers' field buffers; at most `window`
//     chunk results wait for the resolver.
//  9. With a join (whole records), a track that ends a chunk inside a quoted field leaves its
//     parser with the chunk's result. Where that track proves true, the resolver feeds that
//     parser the next chunk's bytes up to the end of the Q track's first record, with the
//     program's own callbacks: the record is then parsed as one parse would. The Q track's
//     callbacks before that point are dropped; its bytes are cut at every record end until
//     then, so that the point is known to the byte.
// 10. With a join, segments are taken as they resolve and never taken back. So item 7 turns
//     into parsing on alone: from the first chunk that cannot be used, at its true state.
//
// Glossary.
//  R, Q        the two guesses of item 1 (record start; inside a quoted field).
//  track       one parse of a chunk under one guess.
//  meeting     the point of item 4.
//  head, tail  a track's results before the meeting point, and the R track's after it.
//  resolver    the thread that walks the chunks in file order and picks the true guess.
//  kept parser a track's parser at the end of its chunk, kept for the record open there.
#include "chunk_feed.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "progress.h"
#include "thread_signals.h"

namespace {

enum { GUESS_R = 0, GUESS_Q = 1 };

// How one track ended.
enum track_ending {
    TRACK_AT_BORDER = 0,  // parsed to the chunk's end, which is not the input's end
    TRACK_AT_END,  // parsed to the input's end; csv_fini was called
    TRACK_PARSE_FAILED,  // a strict failure
    TRACK_NO_MEMORY,  // the field buffer could not grow, or an impossible state was met
};

struct track_end {
    int ending = TRACK_AT_BORDER;
    int state = GUESS_R;  // TRACK_AT_BORDER: the state at the border
    unsigned long fail_at = 0;  // TRACK_PARSE_FAILED: 0-based position of the byte not consumed
    int status = 0;  // TRACK_PARSE_FAILED: csv_error; TRACK_AT_END: after csv_fini
    int fini = 0;  // TRACK_AT_END: csv_fini's result
    size_t held = 0;  // bytes held at the border
};

// What a worker found for one chunk.
struct chunk_result {
    int empty = 0;  // no chunk starts in this nominal stretch
    int read_failed = 0;  // a read failed or the file was shorter than it was
    off_t end = 0;  // one past the chunk's last byte
    track_end track[2];  // R's and Q's own parse
    int met = 0;  // the Q track met the R track; from there track[GUESS_R] holds for Q
    int q_delivered = 0;  // the Q track delivered the field open at the chunk's start
    size_t q_first_len = 0;  // and its length as delivered
    off_t q_record_end = -1;  // with a join: one past the Q track's first record, when known
};

struct slot {
    chunk_result result;
    unsigned char *segments = nullptr;  // R head, Q head, tail: 3 * kind.size bytes
    int ready = 0;
    // With a join: the parsers of the tracks that ended the chunk inside a quoted field.
    csv_parser kept[2];
    int has_kept[2] = {0, 0};
};

// The Q track's callbacks until it has passed the record open at the chunk's start. Counting,
// it notes the length of the field open there, which the resolver adds to what was held before
// the border. With a join it drops everything up to that record's end.
//
// The field open at the start is not held: its bytes began before the chunk, so no program can
// use them, and in unquoted data it would hold the whole chunk (see drop_open_field). Only their
// number is kept, in `dropped`; its delivery carries the bytes held since the last drop.
struct q_watch {
    csv_field_callback cb1;
    csv_record_callback cb2;
    void *segment;
    int join;
    int delivered;
    size_t length;
    int record_ended;
    int first_ended;  // the field open at the start was delivered
    size_t dropped;  // its bytes given up so far
    int done() const { return join ? record_ended : delivered; }
};

void watch_cb1(void *field, size_t length, void *data) {
    q_watch *w = static_cast<q_watch *>(data);
    size_t whole = length;
    if (!w->first_ended) {
        w->first_ended = 1;
        whole += w->dropped;
    }
    if (w->join) {
        if (!w->record_ended) return;
    } else if (!w->delivered) {
        w->delivered = 1;
        w->length = whole;
    }
    if (w->cb1 != nullptr) w->cb1(field, length, w->segment);
}

void watch_cb2(int terminator, void *data) {
    q_watch *w = static_cast<q_watch *>(data);
    if (w->join && !w->record_ended) {
        w->record_ended = 1;
        return;
    }
    if (w->cb2 != nullptr) w->cb2(terminator, w->segment);
}

// The length of the first piece of n bytes: up to the first line feed, or the first line feed
// or carriage return.
size_t through_next_break(const unsigned char *bytes, size_t n, int carriage_returns_too) {
    if (!carriage_returns_too) {
        const void *lf = memchr(bytes, '\n', n);
        return lf != nullptr
                   ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - bytes) + 1
                   : n;
    }
    for (size_t i = 0; i < n; i++)
        if (bytes[i] == '\n' || bytes[i] == '\r') return i + 1;
    return n;
}

struct run_state;

// One chunk being parsed by a worker.
class chunk_parse {
public:
    chunk_parse(run_state &run, csv_parser *parsers, slot &s, int guesses);
    void feed(const unsigned char *bytes, size_t n, off_t at);
    void finish(int at_end, off_t end);

private:
    void feed_track(int guess, const unsigned char *bytes, size_t n, off_t at);
    void drop_open_field(csv_parser *p);
    void compare();
    void *segment(int index) const;
    void keep_parser(int guess);

    enum phase { LOCKSTEP, BOTH_WHOLE, ALONE };
    run_state &run_;
    csv_parser *parsers_;
    slot &slot_;
    chunk_result &result_;
    int alive_[2];
    void *target_[2];  // the segment each track's callbacks fill now
    q_watch watch_;
    phase phase_;
    unsigned lines_ = 0;
};

// What every thread of one run shares.
struct run_state {
    int fd;
    off_t base;
    off_t limit;  // base + size
    parse_settings settings;
    size_t chunk_size;
    size_t piece_size;
    unsigned lockstep_lines;
    size_t carry_limit;
    size_t chunks;
    size_t window;
    segment_kind kind;
    size_t stride;  // bytes from one segment to the next: whole cache lines
    slot *slots;

    std::mutex mutex;
    std::condition_variable ready;  // a slot became ready
    std::condition_variable room;  // the resolver moved on
    size_t next_chunk = 0;  // the next chunk a worker takes (under mutex)
    size_t resolved = 0;  // chunks the resolver is done with (under mutex)
    std::atomic<int> cancel{0};
};

chunk_parse::chunk_parse(run_state &run, csv_parser *parsers, slot &s, int guesses)
    : run_(run), parsers_(parsers), slot_(s), result_(s.result) {
    for (int i = 0; i < 3; i++)
        if (run_.kind.clear != nullptr) run_.kind.clear(segment(i));
    alive_[GUESS_R] = 1;
    alive_[GUESS_Q] = guesses == 2;
    target_[GUESS_R] = segment(0);
    target_[GUESS_Q] = segment(1);
    csv_guess_state(&parsers_[GUESS_R], 0);
    csv_guess_state(&parsers_[GUESS_Q], 1);
    watch_ = {run_.kind.cb1, run_.kind.cb2, segment(1), run_.kind.join != nullptr, 0, 0, 0, 0, 0};
    phase_ = guesses == 2 ? LOCKSTEP : ALONE;
}

void *chunk_parse::segment(int index) const {
    return run_.kind.size != 0 ? slot_.segments + index * run_.stride : nullptr;
}

// The Q track gives up the bytes of the field open at the chunk's start after every piece: a
// chunk of unquoted data is all one quoted field to it, and holding that cost every worker a
// field buffer as large as a chunk, grown step by step. Inside a quoted field the parser holds
// nothing but the field's bytes (no spaces to trim, no possible closing quote), and what it does
// next does not depend on them (item 3).
void chunk_parse::drop_open_field(csv_parser *p) {
    if (watch_.first_ended) return;
    watch_.dropped += csv_drop_held(p);
}

void chunk_parse::feed_track(int guess, const unsigned char *bytes, size_t n, off_t at) {
    csv_parser *p = &parsers_[guess];
    size_t used;
    if (guess == GUESS_Q && !watch_.done())
        used = csv_parse(p, bytes, n, watch_cb1, watch_cb2, &watch_);
    else
        used = target_parse(p, bytes, n, segment_target(run_.kind, target_[guess]));
    if (guess == GUESS_Q) drop_open_field(p);
    if (used == n) return;
    track_end &end = result_.track[guess];
    int status = csv_error(p);
    end.ending = status == CSV_STATUS_PARSE ? TRACK_PARSE_FAILED : TRACK_NO_MEMORY;
    end.status = status;
    end.fail_at = static_cast<unsigned long>(at - run_.base) + used;
    alive_[guess] = 0;
}

// Looks for the meeting point; called where both tracks have taken the same bytes.
void chunk_parse::compare() {
    if (!alive_[GUESS_R] || !alive_[GUESS_Q]) {
        phase_ = ALONE;
        return;
    }
    if (csv_at_record_start(&parsers_[GUESS_R]) && csv_at_record_start(&parsers_[GUESS_Q])) {
        result_.met = 1;
        alive_[GUESS_Q] = 0;
        target_[GUESS_R] = segment(2);
        phase_ = ALONE;
    }
}

void chunk_parse::feed(const unsigned char *bytes, size_t n, off_t at) {
    while (n > 0) {
        // With a join, the Q track's first record end must be known to the byte (item 9).
        const int q_head = watch_.join && alive_[GUESS_Q] && !watch_.record_ended;
        size_t take = phase_ == LOCKSTEP || q_head ? through_next_break(bytes, n, q_head) : n;
        for (int g = 0; g < 2; g++)
            if (alive_[g]) feed_track(g, bytes, take, at);
        if (q_head && watch_.record_ended) result_.q_record_end = at + static_cast<off_t>(take);
        if (phase_ != ALONE) {
            compare();
            if (phase_ == LOCKSTEP && bytes[take - 1] == '\n' && ++lines_ >= run_.lockstep_lines)
                phase_ = BOTH_WHOLE;
        }
        bytes += take;
        n -= take;
        at += static_cast<off_t>(take);
    }
}

// The track's parser goes with the chunk's result; the worker goes on with a new one.
void chunk_parse::keep_parser(int guess) {
    slot_.kept[guess] = parsers_[guess];
    slot_.has_kept[guess] = 1;
    csv_init_settings(&parsers_[guess], &run_.settings);
}

void chunk_parse::finish(int at_end, off_t end_offset) {
    for (int g = 0; g < 2; g++) {
        if (!alive_[g]) continue;
        csv_parser *p = &parsers_[g];
        track_end &end = result_.track[g];
        if (at_end) {
            end.ending = TRACK_AT_END;
            const int watched = g == GUESS_Q && !watch_.done();
            if (watched)
                end.fini = csv_fini(p, watch_cb1, watch_cb2, &watch_);
            else
                end.fini = target_fini(p, segment_target(run_.kind, target_[g]));
            if (end.fini != 0) end.status = csv_error(p);
            if (watched && watch_.join && watch_.record_ended) result_.q_record_end = end_offset;
        } else if (csv_at_record_start(p)) {
            end.state = GUESS_R;
        } else if (csv_in_quoted_field(p)) {
            end.state = GUESS_Q;
            end.held =
                csv_held_length(p) + (g == GUESS_Q && !watch_.first_ended ? watch_.dropped : 0);
            if (watch_.join) keep_parser(g);
        } else {
            // Past a line feed no other state can be reached (chunks_possible); should it be,
            // the one-thread loop decides.
            end.ending = TRACK_NO_MEMORY;
        }
    }
    result_.q_delivered = watch_.delivered;
    result_.q_first_len = watch_.length;
    const record_join *join = run_.kind.join;
    if (join != nullptr && join->finish != nullptr)
        for (int i = 0; i < 3; i++) join->finish(segment(i));
}

// Reads exactly `want` bytes at `pos`; 0 on a read error or an early end of the file.
int read_fully(int fd, unsigned char *buf, size_t want, off_t pos) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, buf + got, want - got, pos + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    return 1;
}

// One worker's buffer and parsers, kept from chunk to chunk.
struct worker {
    unsigned char *buf = nullptr;
    csv_parser parsers[2];
};

void drop_kept(slot &s) {
    for (int g = 0; g < 2; g++) {
        if (s.has_kept[g]) csv_free(&s.kept[g]);
        s.has_kept[g] = 0;
    }
}

// Parses chunk k: finds where it starts (just past the first line feed at or after its nominal
// start) and where it ends (just past the first line feed at or after the next chunk's nominal
// start, or at the end of the input), under one guess for the first chunk and two for the
// others.
void parse_chunk(run_state &run, worker &w, size_t k, slot &s) {
    chunk_result &result = s.result;
    result = chunk_result();
    drop_kept(s);
    const off_t nominal = run.base + static_cast<off_t>(k * run.chunk_size);
    const off_t next = std::min(nominal + static_cast<off_t>(run.chunk_size), run.limit);
    const int last = k + 1 == run.chunks;
    off_t buf_at = nominal;
    size_t buf_len = 0;
    off_t pos = nominal;

    if (k != 0) {
        // A line feed at q in [nominal - 1, next - 1) starts the chunk at q + 1 < next.
        off_t q = nominal - 1;
        int found = 0;
        while (q < next - 1 && !found) {
            size_t want = static_cast<size_t>(std::min<off_t>(run.piece_size, run.limit - q));
            if (!read_fully(run.fd, w.buf, want, q)) {
                result.read_failed = 1;
                return;
            }
            buf_at = q;
            buf_len = want;
            size_t span = static_cast<size_t>(std::min<off_t>(want, next - 1 - q));
            const void *lf = memchr(w.buf, '\n', span);
            if (lf != nullptr) {
                pos = q + (static_cast<const unsigned char *>(lf) - w.buf) + 1;
                found = 1;
            }
            q += static_cast<off_t>(span);
        }
        if (!found) {
            result.empty = 1;
            return;
        }
    }

    chunk_parse parse(run, w.parsers, s, k == 0 ? 1 : 2);
    const off_t end_from = next - 1;  // a line feed here or later ends the chunk
    for (;;) {
        if (run.cancel.load(std::memory_order_relaxed)) return;
        if (pos >= buf_at + static_cast<off_t>(buf_len)) {
            size_t want = static_cast<size_t>(std::min<off_t>(run.piece_size, run.limit - pos));
            if (want == 0) break;
            if (!read_fully(run.fd, w.buf, want, pos)) {
                result.read_failed = 1;
                return;
            }
            buf_at = pos;
            buf_len = want;
        }
        const unsigned char *bytes = w.buf + (pos - buf_at);
        size_t n = static_cast<size_t>(buf_at + static_cast<off_t>(buf_len) - pos);
        int border = 0;
        off_t from = std::max(pos, end_from);
        if (!last && from < pos + static_cast<off_t>(n)) {
            const unsigned char *scan = w.buf + (from - buf_at);
            size_t span = static_cast<size_t>(pos + static_cast<off_t>(n) - from);
            const void *lf = memchr(scan, '\n', span);
            if (lf != nullptr) {
                n = static_cast<size_t>(static_cast<const unsigned char *>(lf) - bytes) + 1;
                border = 1;
            }
        }
        parse.feed(bytes, n, pos);
        pos += static_cast<off_t>(n);
        if (border || pos == run.limit) break;
    }
    result.end = pos;
    parse.finish(pos == run.limit, pos);
}

// A worker thread's start: its run and its worker.
struct worker_start {
    run_state *run;
    worker *w;
};

void worker_main(run_state *run, worker *w);

void *start_worker(void *arg) {
    worker_start *start = static_cast<worker_start *>(arg);
    worker_main(start->run, start->w);
    return nullptr;
}

// Far below the 8 MiB a default thread reserves: under an address-space limit, reserving that
// for every worker failed runs that one thread would finish. A worker calls no deeper than the
// parse and the program's callbacks.
const size_t WORKER_STACK_SIZE = 512u << 10;

void worker_main(run_state *run, worker *w) {
    for (;;) {
        size_t k;
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            run->room.wait(lock, [run] {
                return run->cancel.load() || run->next_chunk >= run->chunks ||
                       run->next_chunk < run->resolved + run->window;
            });
            if (run->cancel.load() || run->next_chunk >= run->chunks) return;
            k = run->next_chunk++;
        }
        slot &s = run->slots[k % run->window];
        parse_chunk(*run, *w, k, s);
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            s.ready = 1;
        }
        run->ready.notify_one();
    }
}

// How the resolver ended.
enum resolution { RESOLVED_END, RESOLVED_FAILED, RESOLVED_STOPPED, RESOLVED_DECLINED };

// Waits until chunk k's slot is ready: 0 when a stop was asked for first.
int wait_for_chunk(run_state &run, slot &s, progress *meter) {
    std::unique_lock<std::mutex> lock(run.mutex);
    while (!s.ready) {
        if (feed_stop_requested) return 0;
        run.ready.wait_for(lock, std::chrono::milliseconds(100));
        if (meter != nullptr) progress_tick(meter);
    }
    return 1;
}

// Hands chunk k's slot back to the workers.
void release_chunk(run_state &run, slot &s, size_t k) {
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        s.ready = 0;
        run.resolved = k + 1;
    }
    // One slot more: one worker may take a chunk. Waking them all would have them fight for the
    // lock, and the resolver for a core, at every chunk.
    run.room.notify_one();
}

// Walks the chunks in file order and joins the results of each chunk's true guess into
// `result`. Nothing is added to it unless the whole input resolves (item 7).
int resolve(run_state &run, void *result, void *scratch, progress *meter, feed_ending *out) {
    const segment_kind &kind = run.kind;
    if (kind.clear != nullptr) kind.clear(scratch);
    int state = GUESS_R;
    size_t carried = 0;  // bytes of the quoted field held across the border, in truth
    int outcome = RESOLVED_END;
    int done = 0;
    for (size_t k = 0; k < run.chunks && !done; k++) {
        if (feed_stop_requested) return RESOLVED_STOPPED;
        slot &s = run.slots[k % run.window];
        if (!wait_for_chunk(run, s, meter)) return RESOLVED_STOPPED;
        const chunk_result &r = s.result;
        if (r.read_failed) return RESOLVED_DECLINED;
        if (!r.empty) {
            const int guess = state;
            const track_end &own = r.track[guess];
            const track_end &end = guess == GUESS_Q && r.met ? r.track[GUESS_R] : own;
            if (own.ending == TRACK_NO_MEMORY || end.ending == TRACK_NO_MEMORY)
                return RESOLVED_DECLINED;
            if (kind.size != 0) {
                kind.append(scratch, s.segments + guess * run.stride);
                if (guess == GUESS_R || r.met) kind.append(scratch, s.segments + 2 * run.stride);
            }
            if (guess == GUESS_Q) {
                if (r.q_delivered)
                    carried += r.q_first_len;
                else if (end.ending == TRACK_AT_BORDER)
                    carried += end.held;
                if (carried > run.carry_limit) return RESOLVED_DECLINED;
            }
            switch (end.ending) {
                case TRACK_PARSE_FAILED:
                    out->stop_offset = end.fail_at;
                    out->status = end.status;
                    outcome = RESOLVED_FAILED;
                    done = 1;
                    break;
                case TRACK_AT_END:
                    out->fini = end.fini;
                    out->status = end.status;
                    done = 1;
                    break;
                default:
                    if (guess != GUESS_Q || r.q_delivered)
                        carried = end.state == GUESS_Q ? end.held : 0;
                    if (end.state == GUESS_Q && carried > run.carry_limit) return RESOLVED_DECLINED;
                    state = end.state;
                    break;
            }
            if (meter != nullptr)
                progress_update(meter, static_cast<unsigned long long>(r.end - run.base));
        }
        release_chunk(run, s, k);
    }
    if (kind.size != 0) kind.append(result, scratch);
    return outcome;
}

// The resolver of a run with a join (items 9 and 10): it takes each chunk's segments into the
// result as soon as the chunk before it has told its true state.
class record_joiner {
public:
    record_joiner(run_state &run, void *result, progress *meter, feed_ending *out)
        : run_(run), join_(*run.kind.join), result_(result), meter_(meter), out_(out) {
        csv_init_settings(&alone_, &run.settings);
    }
    ~record_joiner() {
        if (carrying_) csv_free(&carried_);
        csv_free(&alone_);
        free(buf_);
    }
    // Resolves chunk after chunk: a feed_result, or GOES_ALONE.
    int resolve();
    // After GOES_ALONE, once the workers are gone and their memory given back: parses on from
    // the chunk that could not be used, on this thread, as the one-thread loop would.
    int parse_alone();

    enum { GOES_ALONE = -102 };

private:
    int alone_from(csv_parser *p, off_t from) {
        alone_parser_ = p;
        alone_at_ = from;
        return GOES_ALONE;
    }
    int take_chunk(slot &s, off_t from);
    int finish_border_record(const chunk_result &r, off_t *pos);
    int feed_span(csv_parser *p, off_t from, off_t to);
    int usable(const slot &s, int index) const {
        return join_.usable(s.segments + index * run_.stride);
    }

    // Beside the feed_result values: the chunk's own results are to be taken; the chunk is done.
    enum { GOES_ON = -100, NEXT_CHUNK = -101 };
    run_state &run_;
    const record_join &join_;
    void *result_;
    progress *meter_;
    feed_ending *out_;
    csv_parser alone_;  // in state R, for parsing on alone from a record start
    csv_parser carried_;  // the parser of the record open at the border, while state is Q
    int carrying_ = 0;
    unsigned char *buf_ = nullptr;  // the resolver's own reads
    off_t failed_read_at_ = 0;
    csv_parser *alone_parser_ = nullptr;  // after GOES_ALONE: the parser to go on with, and where
    off_t alone_at_ = 0;
};

int record_joiner::parse_alone() {
    csv_parser *p = alone_parser_;
    const off_t from = alone_at_;
    if (lseek(run_.fd, from, SEEK_SET) != from) {
        out_->read_errno = errno;
        return FEED_READ_FAILED;
    }
    if (meter_ != nullptr)
        progress_count_from(meter_, static_cast<unsigned long long>(from - run_.base));
    unsigned long stop = 0;
    int fed = feed_descriptor(run_.fd, p, {join_.cb1, join_.cb2, result_, nullptr}, &stop,
                              meter_ != nullptr ? progress_show : nullptr, meter_);
    switch (fed) {
        case FEED_PARSE_FAILED:
            out_->stop_offset = static_cast<unsigned long>(from - run_.base) + stop;
            out_->status = csv_error(p);
            break;
        case FEED_READ_FAILED:
            out_->read_errno = errno;  // csv_fini is the caller's to call or not
            break;
        case FEED_END:
            out_->fini = csv_fini(p, join_.cb1, join_.cb2, result_);
            if (out_->fini != 0) out_->status = csv_error(p);
            break;
        default: break;
    }
    return fed;
}

// Feeds the bytes [from, to) to p with the program's callbacks.
int record_joiner::feed_span(csv_parser *p, off_t from, off_t to) {
    if (buf_ == nullptr) {
        buf_ = static_cast<unsigned char *>(malloc(run_.piece_size));
        if (buf_ == nullptr) {
            failed_read_at_ = from;
            return FEED_READ_FAILED;
        }
    }
    for (off_t pos = from; pos < to;) {
        if (feed_stop_requested) return FEED_STOPPED;
        size_t want = static_cast<size_t>(std::min<off_t>(run_.piece_size, to - pos));
        if (!read_fully(run_.fd, buf_, want, pos)) {
            failed_read_at_ = pos;
            return FEED_READ_FAILED;
        }
        size_t used = csv_parse(p, buf_, want, join_.cb1, join_.cb2, result_);
        if (used != want) {
            out_->stop_offset = static_cast<unsigned long>(pos - run_.base) + used;
            out_->status = csv_error(p);
            return FEED_PARSE_FAILED;
        }
        pos += static_cast<off_t>(want);
    }
    return FEED_END;
}

// State Q at the chunk [*pos, r.end): the kept parser parses up to the end of the Q track's
// first record, or the whole chunk where that is not known. GOES_ON when the chunk's own
// results are to be taken from *pos on; NEXT_CHUNK when the chunk is done; else how the input
// ended.
int record_joiner::finish_border_record(const chunk_result &r, off_t *pos) {
    const off_t to = r.q_record_end >= 0 ? r.q_record_end : r.end;
    int fed = feed_span(&carried_, *pos, to);
    if (fed == FEED_READ_FAILED) return alone_from(&carried_, failed_read_at_);
    if (fed != FEED_END) return fed;
    *pos = to;
    if (to == r.end) {
        // The chunk parsed whole by the kept parser, as one parse would.
        if (r.end == run_.limit) {
            out_->fini = csv_fini(&carried_, join_.cb1, join_.cb2, result_);
            if (out_->fini != 0) out_->status = csv_error(&carried_);
            return FEED_END;
        }
        if (csv_in_quoted_field(&carried_)) return NEXT_CHUNK;
        if (!csv_at_record_start(&carried_)) return alone_from(&carried_, to);
        csv_free(&carried_);
        carrying_ = 0;
        return NEXT_CHUNK;
    }
    if (!csv_at_record_start(&carried_)) return alone_from(&carried_, to);
    return GOES_ON;
}

// Takes the results of the chunk's true guess from `from` on: GOES_ON, or how the input ended.
int record_joiner::take_chunk(slot &s, off_t from) {
    const chunk_result &r = s.result;
    const int guess = carrying_ ? GUESS_Q : GUESS_R;
    const int end_track = guess == GUESS_Q && r.met ? GUESS_R : guess;
    const track_end &own = r.track[guess];
    const track_end &end = r.track[end_track];
    // Only a track that met the other has a tail; an empty one would take away an open record.
    const int tail = r.met;
    csv_parser *from_here = carrying_ ? &carried_ : &alone_;  // in state R at `from`
    if (own.ending == TRACK_NO_MEMORY || end.ending == TRACK_NO_MEMORY || !usable(s, guess) ||
        (tail && !usable(s, 2)))
        return alone_from(from_here, from);
    join_.take(result_, s.segments + guess * run_.stride);
    if (tail) join_.take(result_, s.segments + 2 * run_.stride);
    if (carrying_) {
        csv_free(&carried_);
        carrying_ = 0;
    }
    if (feed_stop_requested) return FEED_STOPPED;
    switch (end.ending) {
        case TRACK_PARSE_FAILED:
            out_->stop_offset = end.fail_at;
            out_->status = end.status;
            return FEED_PARSE_FAILED;
        case TRACK_AT_END:
            out_->fini = end.fini;
            out_->status = end.status;
            return FEED_END;
        default:
            if (end.state == GUESS_Q) {
                carried_ = s.kept[end_track];
                s.has_kept[end_track] = 0;
                carrying_ = 1;
            }
            return GOES_ON;
    }
}

int record_joiner::resolve() {
    off_t pos = run_.base;
    for (size_t k = 0; k < run_.chunks; k++) {
        if (feed_stop_requested) return FEED_STOPPED;
        slot &s = run_.slots[k % run_.window];
        if (!wait_for_chunk(run_, s, meter_)) return FEED_STOPPED;
        const chunk_result &r = s.result;
        if (r.read_failed) return alone_from(carrying_ ? &carried_ : &alone_, pos);
        if (!r.empty) {
            off_t from = pos;
            int fed = carrying_ ? finish_border_record(r, &from) : GOES_ON;
            if (fed == GOES_ON) {
                if (feed_stop_requested) return FEED_STOPPED;
                fed = take_chunk(s, from);
            }
            if (fed != GOES_ON && fed != NEXT_CHUNK) return fed;
            pos = r.end;
            if (meter_ != nullptr)
                progress_update(meter_, static_cast<unsigned long long>(r.end - run_.base));
        }
        release_chunk(run_, s, k);
    }
    // Not reached: the last chunk ends at the input's end.
    return FEED_END;
}

}  // namespace

feed_target segment_target(const segment_kind &kind, void *segment) {
    csv_counts *counts = kind.counts ? static_cast<csv_counts *>(segment) : nullptr;
    return {kind.cb1, kind.cb2, segment, counts};
}

int chunks_possible(const parse_settings &settings) {
    auto line_byte = [](unsigned char c) { return c == '\r' || c == '\n'; };
    return !line_byte(settings.delimiter) && !line_byte(settings.quote);
}

int feed_chunks(int fd, off_t base, off_t size, const parse_settings &settings,
                const segment_kind &kind, void *result, const chunk_plan &plan, progress *meter,
                feed_ending *out) {
    if (size <= 0 || plan.jobs < 2 || plan.chunk_size == 0 || plan.piece_size == 0 ||
        !chunks_possible(settings))
        return CHUNKS_DECLINED;

    run_state run;
    run.fd = fd;
    run.base = base;
    run.limit = base + size;
    run.settings = settings;
    run.chunk_size = plan.chunk_size;
    run.piece_size = plan.piece_size;
    run.lockstep_lines = plan.lockstep_lines;
    run.carry_limit = plan.carry_limit;
    run.chunks = static_cast<size_t>((size + static_cast<off_t>(plan.chunk_size) - 1) /
                                     static_cast<off_t>(plan.chunk_size));
    size_t workers = std::min<size_t>(plan.jobs, run.chunks);
    if (workers < 2) return CHUNKS_DECLINED;
    run.window = plan.window != 0 ? std::max<size_t>(plan.window, workers) : 4 * workers + 4;
    run.kind = kind;
    const record_join *join = kind.join;
    // Workers raise the counters of segments side by side: each segment gets cache lines of
    // its own, or their writes would fight over the lines.
    const size_t line = 64;
    run.stride = (kind.size + line - 1) / line * line;
    const size_t segment_count = 3 * run.window + (join != nullptr ? 0 : 1);

    // Plain allocations, each of which may fail under a memory limit: then fewer workers, or
    // none and the one-thread loop.
    run.slots = static_cast<slot *>(calloc(run.window, sizeof(slot)));
    unsigned char *segment_block =
        kind.size != 0
            ? static_cast<unsigned char *>(aligned_alloc(line, segment_count * run.stride))
            : nullptr;
    worker *pool = static_cast<worker *>(calloc(workers, sizeof(worker)));
    pthread_t *threads = static_cast<pthread_t *>(calloc(workers, sizeof(pthread_t)));
    worker_start *starts = static_cast<worker_start *>(calloc(workers, sizeof(worker_start)));
    size_t started = 0;
    int outcome = CHUNKS_DECLINED;
    if (run.slots != nullptr && (kind.size == 0 || segment_block != nullptr) && pool != nullptr &&
        threads != nullptr && starts != nullptr) {
        if (segment_block != nullptr && join != nullptr) {
            memset(segment_block, 0, segment_count * run.stride);
            for (size_t i = 0; i < segment_count; i++)
                join->init(segment_block + i * run.stride, result);
        }
        for (size_t i = 0; i < run.window; i++) {
            new (&run.slots[i]) slot();
            if (segment_block != nullptr)
                run.slots[i].segments = segment_block + 3 * i * run.stride;
        }
        size_t ready_workers = 0;
        for (; ready_workers < workers; ready_workers++) {
            worker &w = pool[ready_workers];
            w.buf = static_cast<unsigned char *>(malloc(plan.piece_size));
            if (w.buf == nullptr) break;
            for (csv_parser &p : w.parsers) csv_init_settings(&p, &settings);
        }
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_attr_setstacksize(&attr, WORKER_STACK_SIZE);
            signals_held held;
            // Whatever cannot start (a process or memory limit): the run goes on with the
            // threads it has.
            for (; started < ready_workers; started++) {
                starts[started] = worker_start{&run, &pool[started]};
                if (pthread_create(&threads[started], &attr, start_worker, &starts[started]) != 0)
                    break;
            }
            pthread_attr_destroy(&attr);
        }
        // Ends the workers and gives back everything they hold; once only.
        int workers_stopped = 0;
        auto stop_workers = [&] {
            if (workers_stopped++) return;
            run.cancel.store(1);
            { std::lock_guard<std::mutex> lock(run.mutex); }
            run.room.notify_all();
            for (size_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);
            for (size_t i = 0; i < workers; i++) {
                if (pool[i].buf == nullptr) continue;  // not prepared: its parsers neither
                for (csv_parser &p : pool[i].parsers) csv_free(&p);
                free(pool[i].buf);
            }
            for (size_t i = 0; i < run.window; i++) drop_kept(run.slots[i]);
            if (segment_block != nullptr && join != nullptr)
                for (size_t i = 0; i < segment_count; i++)
                    join->release(segment_block + i * run.stride);
        };
        if (started >= 2) {
            if (join != nullptr) {
                record_joiner joiner(run, result, meter, out);
                outcome = joiner.resolve();
                if (outcome == record_joiner::GOES_ALONE) {
                    // What the workers hold would be missing to the one-thread loop, which
                    // may need all the memory it would have had alone.
                    stop_workers();
                    outcome = joiner.parse_alone();
                }
            } else {
                void *scratch = segment_block != nullptr
                                    ? segment_block + 3 * run.window * run.stride
                                    : nullptr;
                switch (resolve(run, result, scratch, meter, out)) {
                    case RESOLVED_END: outcome = FEED_END; break;
                    case RESOLVED_FAILED: outcome = FEED_PARSE_FAILED; break;
                    case RESOLVED_STOPPED: outcome = FEED_STOPPED; break;
                    default: outcome = CHUNKS_DECLINED; break;
                }
            }
        }
        stop_workers();
    }
    free(starts);
    free(threads);
    free(pool);
    free(segment_block);
    free(run.slots);
    return outcome;
}
