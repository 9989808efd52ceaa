#include "cli.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#define HAVE_FPENDING 1
#endif

#include "helper.h"

unsigned char one_byte_option(const char *arg) {
    if (arg != nullptr && strcmp(arg, "\\t") == 0) return '\t';
    if (arg == nullptr || arg[0] == '\0' || arg[1] != '\0')
        err("delimiter must be exactly one byte long");
    return static_cast<unsigned char>(arg[0]);
}

std::vector<struct option> with_reading_options(std::initializer_list<struct option> own) {
    std::vector<struct option> table(own);
    table.insert(table.end(), {
                                  {"delimiter", required_argument, nullptr, 'd'},
                                  {"quote", required_argument, nullptr, 'q'},
                                  {"jobs", required_argument, nullptr, 'j'},
                                  {"progress", no_argument, nullptr, OPT_PROGRESS},
                                  {"json", no_argument, nullptr, OPT_JSON},
                                  {"help", no_argument, nullptr, OPT_HELP},
                                  {"version", no_argument, nullptr, OPT_VERSION},
                                  {nullptr, 0, nullptr, 0},
                              });
    return table;
}

reading_option_result take_reading_option(int c, const char *arg, reading_options *o) {
    switch (c) {
        case 'd':
            o->delimiter_arg = arg;
            o->delimiter = one_byte_option(arg);
            return OPTION_TAKEN;
        case 'q':
            o->quote_arg = arg;
            o->quote = one_byte_option(arg);
            return OPTION_TAKEN;
        case 'j': o->jobs = jobs_option(arg); return OPTION_TAKEN;
        case OPT_PROGRESS: o->show_progress = 1; return OPTION_TAKEN;
        case OPT_JSON: o->json = 1; return OPTION_TAKEN;
        case OPT_HELP: return OPTION_HELP;
        case OPT_VERSION: return OPTION_VERSION;
        default: return OPTION_NOT_SHARED;
    }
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
    if (!flush_failed && !earlier_failure && (!close_failed || (!pending && reason == EBADF)))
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

void check_stdout_at_exit(void) { atexit(close_stdout); }

int names_stdin(const char *path) { return path == nullptr || strcmp(path, "-") == 0; }

FILE *open_operand(const char *path) {
    if (names_stdin(path)) return stdin;
    FILE *in = fopen(path, "rb");
    if (in == nullptr) fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
    return in;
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
