// Design note.
//  1. The chunked reading is only an engine under the same loop: what comes back, and what
//     csv_fini sees, is what the one-thread loop gives for the same input and options.
//  2. Only regular files are cut into chunks (their size is known and pread reaches any part);
//     pipes and terminals are read read by read.
//  3. Below `parallel_from` bytes the threads cost more than they save.
//  4. When the chunked engine declines, the one-thread loop starts again from the operand's
//     first byte: nothing of the declined run has been added to the result.
#include "input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "decoded_input.h"
#include "helper.h"
#include "progress.h"

// Chunk sizes that measured best on the 1 GiB benchmark file; a test build cuts tiny ones.
#ifndef BRINDLE_CHUNK_SIZE
#define BRINDLE_CHUNK_SIZE (4u << 20)
#endif
#ifndef BRINDLE_PIECE_SIZE
#define BRINDLE_PIECE_SIZE (64u << 10)
#endif
#ifndef BRINDLE_PARALLEL_FROM
#define BRINDLE_PARALLEL_FROM (8 << 20)
#endif
// Both guesses of a chunk are compared line by line this long; in non-strict mode they
// usually meet within a record or two, and a wrong strict guess usually fails at once.
enum { LOCKSTEP_LINES = 64 };
// Past this a quoted field held across chunk borders goes to the one-thread loop: rare in real
// files, and there the field buffer has to grow exactly as in one parse.
const size_t CARRY_LIMIT = 16u << 20;

input_options::input_options()
    : parse{0, ',', '"'},
      plan{1, BRINDLE_CHUNK_SIZE, BRINDLE_PIECE_SIZE, LOCKSTEP_LINES, CARRY_LIMIT, 0},
      parallel_from(BRINDLE_PARALLEL_FROM) {}

// Standard input is read once; its stream is closed after that.
static int stdin_closed;

chunk_choice choose_chunks(int fd, const input_options &options) {
    chunk_choice choice;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return choice;
    choice.regular = 1;
    choice.end = st.st_size;
    // Standard input may come with part of the file already read by someone else: it starts
    // where its offset stands, as a read would.
    const off_t base = lseek(fd, 0, SEEK_CUR);
    choice.chunked = options.jobs >= 2 && chunks_possible(options.parse) && base >= 0 &&
                     base < st.st_size && st.st_size - base >= options.parallel_from;
    return choice;
}

// Tries the chunked engine from the descriptor's offset to the end the choice saw;
// CHUNKS_DECLINED when it does not apply or gave up.
static int feed_in_chunks(int fd, const input_options &options, const chunk_choice &choice,
                          const segment_kind &kind, void *result, progress *meter,
                          feed_ending *end) {
    const off_t base = choice.chunked ? lseek(fd, 0, SEEK_CUR) : -1;
    if (base < 0) return CHUNKS_DECLINED;
    const off_t size = choice.end - base;
    chunk_plan plan = options.plan;
    plan.jobs = options.jobs;
    int fed = feed_chunks(fd, base, size, options.parse, kind, result, plan, meter, end);
    if (fed == CHUNKS_DECLINED) {
        if (lseek(fd, base, SEEK_SET) != base) return CHUNKS_DECLINED;
    } else if (fed == FEED_END) {
        // Where the reads would have left a shared offset.
        lseek(fd, base + size, SEEK_SET);
    }
    return fed;
}

int feed_rest(int fd, csv_parser *parser, const input_options &options, const chunk_choice &choice,
              const segment_kind &kind, void *result, progress *meter, feed_ending *end) {
    int fed = feed_in_chunks(fd, options, choice, kind, result, meter, end);
    if (fed != CHUNKS_DECLINED) return fed;
    const feed_target to = kind.join != nullptr
                               ? feed_target{kind.join->cb1, kind.join->cb2, result, nullptr}
                               : segment_target(kind, result);
    fed = feed_descriptor(fd, parser, to, &end->stop_offset,
                          meter != nullptr ? progress_show : nullptr, meter);
    if (fed == FEED_PARSE_FAILED) end->status = csv_error(parser);
    if (fed == FEED_READ_FAILED) end->read_errno = errno;
    if (fed == FEED_END) {
        end->fini = target_fini(parser, to);
        if (end->fini != 0) end->status = csv_error(parser);
    }
    return fed;
}

// A segment kind that only counts, or keeps nothing: the library counts it, on every core
// and for pipes too, and holds no field's bytes whatever the thread count.
static int counts_only(const segment_kind &kind) {
    return kind.join == nullptr &&
           (kind.counts || (kind.size == 0 && kind.cb1 == nullptr && kind.cb2 == nullptr));
}

static void show_counted(uint64_t done, void *meter) {
    progress_update(static_cast<progress *>(meter), static_cast<unsigned long long>(done));
}

// The rest of fd counted by the library, into `result` (a csv_counts for a counting kind).
// `show`, when not null, is told the bytes counted so far, with `show_arg`. A stream that is
// not regular is read from `from` when given, else from fd.
static int count_rest(int fd, const input_options &options, const chunk_choice &choice,
                      const segment_kind &kind, void *result,
                      void (*show)(uint64_t done, void *arg), void *show_arg, feed_ending *end,
                      const csv_stream *from = nullptr) {
    const csv_settings s = {options.parse.options, options.parse.delimiter, options.parse.quote};
    // Below parallel_from bytes the threads cost more than they save; a pipe is read ahead
    // into blocks on every core, however long it turns out to be.
    csv_plan plan = {choice.regular && !choice.chunked ? 1 : options.jobs,
                     options.plan.chunk_size,
                     options.plan.piece_size,
                     &feed_stop_requested,
                     show,
                     show_arg,
                     !kind.counts};
    csv_file_counts counted;
    uint64_t total = 0;
    int done;
    if (choice.regular) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        total = at >= 0 && choice.end > at ? static_cast<uint64_t>(choice.end - at) : 0;
        done = csv_count_fd(fd, &s, &plan, &counted);
        // Where the reads would have left a shared offset.
        if (done == 0 && at >= 0) lseek(fd, at + static_cast<off_t>(total), SEEK_SET);
    } else {
        const csv_stream in = {&fd, descriptor_stream_read};
        // A stream's blocks are read into memory one after the other: at the library's own
        // size the ring stays in cache and its pages are touched once, where chunks the size
        // of a file's halved the rate of a pipe.
        plan.block_size = 0;
        done = csv_count_stream(from != nullptr ? from : &in, &s, &plan, &counted, &total);
    }
    if (done != 0) {
        if (errno == EINTR && feed_stop_requested) return FEED_STOPPED;
        end->read_errno = errno;
        return FEED_READ_FAILED;
    }
    if (kind.counts) {
        csv_counts *into = static_cast<csv_counts *>(result);
        into->fields += counted.fields;
        into->records += counted.records;
    }
    end->status = counted.status;
    if (counted.status == CSV_STATUS_OK) return FEED_END;
    // A failing csv_fini_count is the only failure placed at the end, past every byte.
    if (counted.error_offset == total) {
        end->fini = -1;
        return FEED_END;
    }
    end->stop_offset = static_cast<unsigned long>(counted.error_offset);
    return FEED_PARSE_FAILED;
}

// The progress of a decoded input: the compressed bytes read, whatever has been counted.
struct decoded_meter {
    progress *meter;
    const decoded_pipe *pipe;
    const decoded_reader *reader;
};

static void show_compressed(uint64_t, void *arg) {
    const decoded_meter *m = static_cast<const decoded_meter *>(arg);
    progress_update(m->meter, m->reader != nullptr ? decoded_reader_consumed(m->reader)
                                                   : decoded_pipe_consumed(m->pipe));
}

// A failing stream ends the input, whatever the bytes before it made of the parse.
static int decoded_outcome(int fed, int error, int read_errno, input_outcome *out) {
    if (fed != FEED_STOPPED && error != CSV_DECODE_OK) {
        out->decode_error = error;
        out->read_errno = read_errno;
        return FEED_READ_FAILED;
    }
    return fed;
}

// A compressed input counted by the library as a stream, on every core. A regular file read
// with more than one job is decoded as the library reads it, by the decoder's workers, straight
// into its blocks; anything else by a thread of its
// own into a pipe that the library reads ahead in blocks, whose read a stop interrupts however
// long the source keeps it waiting.
static int count_decoded(int fd, const input_options &options, const segment_kind &kind,
                         void *result, progress *meter, input_outcome *out) {
    struct stat st;
    // With one job the pipe's thread decodes while this one counts, as two would.
    const bool regular = options.jobs != 1 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    decoded_reader *r = regular ? open_decoded_reader(fd, options.jobs) : nullptr;
    decoded_pipe *p = regular ? nullptr : start_decoded_pipe(fd, options.jobs);
    if (r == nullptr && p == nullptr) {
        out->read_errno = errno;
        out->decode_error = CSV_DECODE_SYSTEM;
        return FEED_READ_FAILED;
    }
    decoded_meter shown = {meter, p, r};
    const chunk_choice stream;  // neither regular nor chunked
    const csv_stream direct = {r, decoded_reader_read};
    int fed = count_rest(r != nullptr ? -1 : decoded_pipe_fd(p), options, stream, kind, result,
                         meter != nullptr ? show_compressed : nullptr, &shown, out,
                         r != nullptr ? &direct : nullptr);
    int read_errno = 0;
    if (r != nullptr) {
        out->bom = decoded_reader_bom(r);
        const int error = close_decoded_reader(r, &read_errno);
        return decoded_outcome(fed, error, read_errno, out);
    }
    out->bom = decoded_pipe_bom(p);
    const int error = finish_decoded_pipe(p, fed == FEED_STOPPED, &read_errno);
    return decoded_outcome(fed, error, read_errno, out);
}

progress *input_progress(int fd, const char *name) {
    struct stat st;
    off_t at = lseek(fd, 0, SEEK_CUR);
    long long total = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && at <= st.st_size
                          ? static_cast<long long>(st.st_size - at)
                          : -1;
    return progress_start(name, total);
}

input_outcome read_input(const char *path, const input_options &options, const segment_kind &kind,
                         void *result) {
    input_outcome out;
    csv_parser parser;
    if (csv_init_settings(&parser, &options.parse) != 0) err("Failed to initialize csv parser");

    int from_stdin = names_stdin(path);
    FILE *in = open_operand(path);
    if (in == nullptr) {
        csv_free(&parser);
        out.fed = INPUT_NOT_OPENED;
        return out;
    }
    if (from_stdin && stdin_closed) {
        // Already read to its end by an earlier operand: an empty input.
        out.fini = target_fini(&parser, segment_target(kind, result));
        csv_free(&parser);
        return out;
    }

    int fd = fileno(in);
    progress *meter =
        options.show_progress ? input_progress(fd, from_stdin ? "standard input" : path) : nullptr;
    // A compressed input is fed decoded; its positions are positions in the decoded bytes.
    if (start_input(fd, &out.bom)) {
        out.fed = counts_only(kind) ? count_decoded(fd, options, kind, result, meter, &out)
                                    : feed_decoded(fd, &parser, options.jobs, kind, result, meter,
                                                   &out, &out.bom, &out.decode_error);
    } else {
        const chunk_choice choice = choose_chunks(fd, options);
        out.fed = counts_only(kind)
                      ? count_rest(fd, options, choice, kind, result,
                                   meter != nullptr ? show_counted : nullptr, meter, &out)
                      : feed_rest(fd, &parser, options, choice, kind, result, meter, &out);
    }
    // These programs end the parse after a failed read too (see the header).
    if (out.fed == FEED_READ_FAILED) out.fini = target_fini(&parser, segment_target(kind, result));
    if (meter != nullptr) progress_end(meter);
    csv_free(&parser);
    fclose(in);
    if (from_stdin) stdin_closed = 1;
    return out;
}
