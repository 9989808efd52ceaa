#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#define HAVE_FPENDING 1
#endif

#include "helper.h"

unsigned char one_byte_option(const char *arg) {
    if (arg == nullptr || arg[0] == '\0' || arg[1] != '\0')
        err("delimiter must be exactly one byte long");
    return static_cast<unsigned char>(arg[0]);
}

void print_usage_hint(const char *program_name) {
    fprintf(stderr, "Try `%s --help for more information.\n", program_name);
}

const char *invocation_name(int argc, char **argv, const char *own_name) {
    return argc > 0 && argv[0] && argv[0][0] != '\0' ? argv[0] : own_name;
}

// Results sit in the stdio buffer until exit, so a full disk or a vanished destination would
// otherwise only show up after the program had already chosen its status. Runs after every other
// exit handler (it is registered first), when nothing else will write to standard output.
static void close_stdout(void) {
#ifdef HAVE_FPENDING
    int pending = __fpending(stdout) != 0;
#else
    int pending = 1;
#endif
    int earlier_failure = ferror(stdout) != 0;
    errno = 0;
    int flush_failed = fflush(stdout) != 0;
    int reason = flush_failed ? errno : 0;
    earlier_failure = earlier_failure || ferror(stdout) != 0;
    errno = 0;
    int close_failed = fclose(stdout) != 0;
    if (close_failed && reason == 0) reason = errno;

    // Closing a standard output that was never open (`prog >&-`) fails with EBADF; that is no
    // lost output as long as nothing was written to it.
    if (!flush_failed && !earlier_failure &&
        (!close_failed || (!pending && reason == EBADF)))
        return;
    // The reader went away and SIGPIPE is ignored: the failure is the reader's choice, not
    // something to report, but the output is still incomplete.
    if (reason == EPIPE) _exit(1);
    if (reason != 0)
        fprintf(stderr, "write error: %s\n", strerror(reason));
    else
        fputs("write error\n", stderr);
    // exit() from inside an exit handler is undefined.
    _exit(1);
}

void check_stdout_at_exit(void) {
    atexit(close_stdout);
}

int names_stdin(const char *path) { return path == nullptr || strcmp(path, "-") == 0; }

FILE *open_operand(const char *path) {
    if (names_stdin(path)) return stdin;
    FILE *in = fopen(path, "rb");
    if (in == nullptr) fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
    return in;
}

volatile sig_atomic_t feed_stop_requested = 0;

// Large enough that a read costs little next to parsing it; small enough to stay in cache.
enum { READ_BLOCK_SIZE = 128 * READ_CHUNK_SIZE };

int feed_parser(FILE *in, csv_parser *parser, csv_field_callback cb1, csv_record_callback cb2,
                void *data, unsigned long *stop_offset) {
    static unsigned char block[READ_BLOCK_SIZE];
    unsigned long offset = 0;
    for (;;) {
        if (feed_stop_requested) return FEED_STOPPED;
        errno = 0;
        size_t got = fread(block, 1, READ_BLOCK_SIZE, in);
        int read_errno = ferror(in) ? (errno != 0 ? errno : EIO) : 0;
        // The parser gives the same callbacks for any split of its input, so each block goes
        // to it whole: one call's setup per block instead of one per 1024 bytes.
        if (got != 0) {
            size_t used = csv_parse(parser, block, got, cb1, cb2, data);
            if (used != got) {
                if (stop_offset != nullptr) *stop_offset = offset + used;
                return FEED_PARSE_FAILED;
            }
            offset += got;
        }
        if (feed_stop_requested) return FEED_STOPPED;
        if (read_errno != 0) {
            errno = read_errno;
            return FEED_READ_FAILED;
        }
        // A short read without an error is the end of the input (fread only stops early there).
        if (got < READ_BLOCK_SIZE) return FEED_END;
    }
}
