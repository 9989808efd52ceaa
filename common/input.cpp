// Design note.
//  1. The chunked reading is only an engine under the same loop: what comes back, and what
//     csv_fini sees, is what the one-thread loop gives for the same input and options.
//  2. Only regular files are cut into chunks (their size is known and pread reaches any part);
//     pipes and terminals are read read by read.
//  3. Below `parallel_from` bytes the threads cost more than they save.
//  4. When the chunked engine declines, the one-thread loop starts again from the operand's
//     first byte: nothing of the declined run has been added to the result.
#include "input.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The stretch of a descriptor that is read in chunks: from its offset to its end, when it is
// a regular file of at least options.parallel_from bytes more and more than one job is wanted.
static int chunked_stretch(int fd, const input_options &options, off_t *base, off_t *size) {
    struct stat st;
    if (options.jobs < 2 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Standard input may come with part of the file already read by someone else: it starts
    // where its offset stands, as a read would.
    *base = lseek(fd, 0, SEEK_CUR);
    if (*base < 0 || *base >= st.st_size || st.st_size - *base < options.parallel_from) return 0;
    *size = st.st_size - *base;
    return 1;
}

int reads_in_chunks(int fd, const input_options &options) {
    off_t base, size;
    return chunked_stretch(fd, options, &base, &size) && chunks_possible(options.parse);
}

// Tries the chunked engine on a regular file; CHUNKS_DECLINED when it does not apply or gave up.
static int feed_in_chunks(int fd, const input_options &options, const segment_kind &kind,
                          void *result, progress *meter, feed_ending *end) {
    off_t base, size;
    if (!chunked_stretch(fd, options, &base, &size)) return CHUNKS_DECLINED;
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

int feed_rest(int fd, csv_parser *parser, const input_options &options, const segment_kind &kind,
              void *result, progress *meter, feed_ending *end) {
    int fed = feed_in_chunks(fd, options, kind, result, meter, end);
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
    if (csv_init(&parser, options.parse.options) != 0) err("Failed to initialize csv parser");
    csv_set_delim(&parser, options.parse.delimiter);
    csv_set_quote(&parser, options.parse.quote);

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
    if (start_input(fd, &out.bom))
        out.fed = feed_decoded(fd, &parser, options.jobs, kind, result, meter, &out, &out.bom,
                               &out.decode_error);
    else
        out.fed = feed_rest(fd, &parser, options, kind, result, meter, &out);
    // These programs end the parse after a failed read too (see the header).
    if (out.fed == FEED_READ_FAILED)
        out.fini = target_fini(&parser, segment_target(kind, result));
    if (meter != nullptr) progress_end(meter);
    csv_free(&parser);
    fclose(in);
    if (from_stdin) stdin_closed = 1;
    return out;
}

unsigned available_cpus(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned jobs_option(const char *arg) {
    const char *p = arg;
    unsigned long n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + static_cast<unsigned long>(*p - '0');
        if (n > UINT_MAX) n = UINT_MAX;  // as many as there are chunks, in effect
    }
    if (p == arg || *p != '\0' || n == 0) err("jobs must be a positive whole number");
    return static_cast<unsigned>(n);
}
