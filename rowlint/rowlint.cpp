// rowlint: tells for each input whether it is well-formed CSV under strict quoting rules.
//
// A plain check reads each input with the program's usual engine (on every core for a large
// file) and prints one result line. With --all or --json the spots are told one by one
// (spot_scan.h); a named regular file is first checked the plain way, so that a well-formed one
// costs what a plain check costs, and only a malformed one is read again for its spots.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "decoded_input.h"
#include "fieldwick.h"
#include "helper.h"
#include "input.h"
#include "progress.h"
#include "spot_report.h"
#include "spot_scan.h"
#include "version.h"

// What -e makes of the inputs, in rising order: the exit status is the worst one met.
enum verdict { VERDICT_WELL_FORMED = 0, VERDICT_MALFORMED = 1, VERDICT_UNREADABLE = 2 };

// Everything one run holds: the options, filled once from the command line, and what the
// inputs came to.
struct lint_run {
    const char *program_name = nullptr;
    reading_options options;
    int all = 0;  // -a: every spot of each input, not only the first
    int exit_status = 0;  // -e: the exit status tells the verdicts
    input_options input;
    int worst = VERDICT_WELL_FORMED;
    int stdin_read = 0;  // standard input is read once; a later "-" is an empty input
};

static void usage(const lint_run &run, int status) {
    if (status != 0) {
        print_usage_hint(run.program_name);
        return;
    }
    printf(
        "Usage: %s [OPTION]... [FILE]...\n"
        "Determine if file(s) are properly formed CSV files and display the position\n"
        "of the first offending byte if not.\n\n",
        run.program_name);
    fputs(
        "  -a, --all               report every malformed spot, not only the first\n"
        "  -d, --delimiter=DELIM   use DELIM as the delimiter instead of comma\n"
        "                          (\\t for a tab)\n"
        "  -e, --exit-status       exit with 1 if any input is malformed, 2 if any\n"
        "                          could not be read\n"
        "  -q, --quote=QUOTE_CHAR  use QUOTE_CHAR as the quote character instead of\n"
        "                          double quote\n"
        "  -j, --jobs=N            read a large file on N threads (default: one per CPU)\n"
        "      --json              print JSON Lines: one object per spot and per input\n"
        "      --progress          show the bytes read so far on standard error\n"
        "      --help              display this help and exit\n"
        "      --version           display version information and exit\n",
        stdout);
    exit(0);
}

static void note_verdict(lint_run &run, int v) {
    if (v > run.worst) run.worst = v;
}

// rowlint keeps nothing per stretch of input: its verdict comes from how the parse ended.
static const segment_kind no_segment = {0, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// The names one input goes by. The text lines keep their historic names for standard input
// read without operands ("stdin", and "data is" in the well-formed line); JSON calls it "-".
struct input_names {
    const char *text;
    const char *good;
    const char *json;
};

static input_names names_of(const char *path) {
    if (path == nullptr) return {"stdin", "data is", "-"};
    return {path, path, path};
}

// Checks one input the plain way and prints its result line.
static void check_plain(lint_run &run, const char *path) {
    const input_names name = names_of(path);
    input_outcome got = read_input(path, run.input, no_segment, nullptr);
    switch (got.fed) {
        case INPUT_NOT_OPENED: note_verdict(run, VERDICT_UNREADABLE); return;
        case FEED_PARSE_FAILED:
            if (got.status == CSV_STATUS_PARSE) {
                // Positions count the bytes of a byte-order mark that was passed over.
                printf("%s: malformed at byte %lu\n", name.text,
                       got.stop_offset + 1 + (got.bom ? UTF8_BOM_LENGTH : 0));
                note_verdict(run, VERDICT_MALFORMED);
            } else {
                printf("Error while processing %s: %s\n", name.text, csv_strerror(got.status));
                note_verdict(run, VERDICT_UNREADABLE);
            }
            return;
        case FEED_READ_FAILED:
            // A compressed input whose stream is bad gets a result line that says what is wrong,
            // never "well-formed", and the next input is checked.
            if (got.decode_error != 0 && got.decode_error != CSV_DECODE_SYSTEM) {
                printf("%s: %s\n", name.text, csv_decode_strerror(got.decode_error));
                note_verdict(run, VERDICT_UNREADABLE);
                return;
            }
            // A failed read is not the end of the input: judging the bytes before it would call a
            // directory or an unreadable device well-formed.
            fprintf(stderr, "Error reading file %s\n", name.text);
            note_verdict(run, VERDICT_UNREADABLE);
            return;
        case FEED_STOPPED: return;  // no verdict on an input not read to its end
        default:
            if (got.fini != 0) {
                printf("%s: missing closing quote at end of input\n", name.text);
                note_verdict(run, VERDICT_MALFORMED);
            } else {
                printf("%s well-formed\n", name.good);
            }
    }
}

struct spot_printer {
    const lint_run *run;
    input_names name;
    int library_failed;
    int bom;  // a byte-order mark was passed over before the scan
    const decoded_pipe *decoded;  // the scan reads this pipe, which may pass over one
};

static void print_spot(const lint_spot &s, void *data) {
    spot_printer *to = static_cast<spot_printer *>(data);
    if (s.kind == SPOT_LIBRARY) to->library_failed = 1;
    // Positions count the bytes of a byte-order mark that was passed over.
    lint_spot at = s;
    if (to->bom || (to->decoded != nullptr && decoded_pipe_bom(to->decoded)))
        at.byte += UTF8_BOM_LENGTH;
    if (to->run->options.json)
        print_spot_json(at, to->name.json);
    else
        print_spot_line(at, to->name.text);
}

// A compressed input whose stream is bad: its result line (or object) says what is wrong.
static void report_bad_stream(lint_run &run, const input_names &name, unsigned long spots,
                              const char *reason) {
    note_verdict(run, VERDICT_UNREADABLE);
    if (run.options.json)
        print_input_json(name.json, 0, spots, reason);
    else
        printf("%s: %s\n", name.text, reason);
}

// The plain verdict of a named regular file: 1 when it is well-formed (its result
// is then printed), 0 when its spots are to be found, -1 when it could not be read (reported).
static int plain_verdict_first(lint_run &run, const char *path, const input_names &name) {
    input_outcome got = read_input(path, run.input, no_segment, nullptr);
    const int reason = got.fed == FEED_READ_FAILED ? got.read_errno : errno;
    if (got.fed == FEED_END && got.fini == 0) {
        if (run.options.json)
            print_input_json(name.json, 1, 0, nullptr);
        else
            printf("%s well-formed\n", name.good);
        return 1;
    }
    if (got.fed == FEED_STOPPED) return -1;
    if (got.fed == FEED_READ_FAILED && got.decode_error != 0 &&
        got.decode_error != CSV_DECODE_SYSTEM) {
        report_bad_stream(run, name, 0, csv_decode_strerror(got.decode_error));
        return -1;
    }
    if (got.fed == INPUT_NOT_OPENED || got.fed == FEED_READ_FAILED) {
        if (got.fed == FEED_READ_FAILED) fprintf(stderr, "Error reading file %s\n", name.text);
        note_verdict(run, VERDICT_UNREADABLE);
        if (run.options.json) print_input_json(name.json, 0, 0, strerror(reason));
        return -1;
    }
    return 0;
}

// Checks one input spot by spot and prints a line (or an object) for each spot, and for a
// well-formed input its result line.
static void check_spots(lint_run &run, const char *path) {
    const input_names name = names_of(path);
    const int from_stdin = names_stdin(path);
    int fd = STDIN_FILENO;
    if (!from_stdin) {
        fd = open(path, O_RDONLY);
        if (fd < 0) {
            const int reason = errno;
            fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(reason));
            note_verdict(run, VERDICT_UNREADABLE);
            if (run.options.json) print_input_json(name.json, 0, 0, strerror(reason));
            return;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            plain_verdict_first(run, path, name) != 0) {
            close(fd);
            return;
        }
    } else if (run.stdin_read) {
        fd = -1;  // already read to its end: an empty input
    }
    spot_printer printer = {&run, name, 0, 0, nullptr};
    // A compressed input is scanned decoded, from a pipe a thread decodes into; a plain one
    // after its byte-order mark.
    decoded_pipe *decoded = nullptr;
    int scan_fd = fd;
    if (fd >= 0 && start_input(fd, &printer.bom)) {
        decoded = start_decoded_pipe(fd, run.input.jobs);
        if (decoded == nullptr) {
            const int reason = errno;
            fprintf(stderr, "Error reading file %s: %s\n", name.text, strerror(reason));
            note_verdict(run, VERDICT_UNREADABLE);
            if (run.options.json) print_input_json(name.json, 0, 0, strerror(reason));
            if (from_stdin) run.stdin_read = 1;
            if (!from_stdin) close(fd);
            return;
        }
        printer.decoded = decoded;
        scan_fd = decoded_pipe_fd(decoded);
    }
    scan_request request = {
        run.options.delimiter, run.options.quote, run.all, print_spot, &printer, nullptr, nullptr};
    progress *meter = nullptr;
    if (run.options.show_progress && fd >= 0) {
        meter = input_progress(fd, from_stdin ? "standard input" : path);
        request.on_block = progress_show;
        request.block_arg = meter;
    }
    scan_outcome outcome;
    const int scanned = fd >= 0 ? scan_spots(scan_fd, request, &outcome) : SCAN_END;
    if (meter != nullptr) progress_end(meter);
    int decode_error = CSV_DECODE_OK, decode_errno = 0;
    if (decoded != nullptr)
        decode_error = finish_decoded_pipe(decoded, scanned == SCAN_STOPPED, &decode_errno);
    if (from_stdin) {
        run.stdin_read = 1;
        if (fd >= 0) close(fd);
    } else {
        close(fd);
    }

    if (scanned == SCAN_STOPPED) return;
    if (decode_error != CSV_DECODE_OK) {
        report_bad_stream(run, name, outcome.spots, decoded_failure(decode_error, decode_errno));
        return;
    }
    if (scanned == SCAN_READ_FAILED) {
        fprintf(stderr, "Error reading file %s\n", name.text);
        note_verdict(run, VERDICT_UNREADABLE);
        if (run.options.json)
            print_input_json(name.json, 0, outcome.spots, strerror(outcome.read_errno));
        return;
    }
    note_verdict(run, printer.library_failed ? VERDICT_UNREADABLE
                      : outcome.spots > 0    ? VERDICT_MALFORMED
                                             : VERDICT_WELL_FORMED);
    if (run.options.json)
        print_input_json(name.json, outcome.spots == 0, outcome.spots, nullptr);
    else if (outcome.spots == 0)
        printf("%s well-formed\n", name.good);
}

static void check_file(lint_run &run, const char *path) {
    if (run.all || run.options.json)
        check_spots(run, path);
    else
        check_plain(run, path);
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    end_on_failed_new();
    lint_run run;
    run.program_name = invocation_name(argc, argv, "rowlint");
    const std::vector<struct option> longopts = with_reading_options({
        {"all", no_argument, nullptr, 'a'},
        {"exit-status", no_argument, nullptr, 'e'},
    });

    int bad_option = 0;
    int c;
    while ((c = getopt_long(argc, argv, "ad:ej:q:", longopts.data(), nullptr)) != -1) {
        switch (take_reading_option(c, optarg, &run.options)) {
            case OPTION_TAKEN: continue;
            case OPTION_HELP: usage(run, 0); continue;
            case OPTION_VERSION: print_version(run.program_name);
            case OPTION_NOT_SHARED: break;
        }
        if (c == 'a') {
            run.all = 1;
        } else if (c == 'e') {
            run.exit_status = 1;
        } else {
            // getopt_long has named the problem; the inputs are still checked.
            usage(run, 1);
            bad_option = 1;
        }
    }

    run.input.jobs = run.options.jobs != 0 ? run.options.jobs : csv_available_cpus();
    run.input.show_progress = run.options.show_progress;
    apply_test_build_settings(run.input);
    run.input.parse = {CSV_OPT_STRICT | CSV_OPT_STRICT_END, run.options.delimiter,
                       run.options.quote};
    if (optind < argc) {
        for (int i = optind; i < argc; i++) check_file(run, argv[i]);
    } else {
        check_file(run, nullptr);
    }
    if (!run.exit_status) return 0;
    // As with grep and diff, trouble wins over a malformed input.
    return bad_option ? VERDICT_UNREADABLE : run.worst;
}
