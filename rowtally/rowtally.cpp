// rowtally: prints the number of rows and fields of each CSV input, and totals for several files.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "decoded_input.h"
#include "fieldwick.h"
#include "helper.h"
#include "input.h"
#include "json_out.h"
#include "version.h"

// Everything one run holds: the options, filled once from the command line, and the totals.
struct tally_run {
    const char *program_name = nullptr;
    reading_options options;
    int print_fields = 0;
    int print_rows = 0;
    int show_totals = 0;
    input_options input;
    unsigned long total_fields = 0;
    unsigned long total_rows = 0;
    // An input got no count line because its read or its parse failed: the run ends with 1.
    int failed = 0;
};

[[noreturn]] static void usage(const tally_run &run, int status) {
    if (status != 0) {
        print_usage_hint(run.program_name);
    } else {
        printf(
            "Usage: %s [OPTION]... FILE...\n"
            "Print the number of fields and rows in a CSV file.\n"
            "  -f, --fields           print only the number of fields\n"
            "  -r, --rows             print only the number of rows\n"
            "  -d, --delimiter=DELIM  use DELIMITER as the field delimiter instead of comma\n"
            "                         (\\t for a tab)\n"
            "  -q, --quote=QUOTE      use QUOTE as the quote character instead of double quote\n"
            "  -j, --jobs=N           read a large file on N threads (default: one per CPU)\n"
            "      --progress         show the bytes read so far on standard error\n"
            "      --json             print one JSON object per input and one for the total\n"
            "      --version          display version information and exit\n"
            "      --help             display this help and exit\n",
            run.program_name);
    }
    exit(status);
}

// The counts of one stretch of input, so that stretches read on different threads count apart
// and are added up in file order. The library counts into them (csv_count); where a parse must
// see its deliveries, the callbacks raise them through their data pointer instead.
static void cb1(void *field, size_t length, void *data) {
    (void)field;
    (void)length;
    static_cast<csv_counts *>(data)->fields++;
}

static void cb2(int terminator, void *data) {
    (void)terminator;
    static_cast<csv_counts *>(data)->records++;
}

static void clear_tally(void *segment) { *static_cast<csv_counts *>(segment) = csv_counts{0, 0}; }

static void append_tally(void *into, const void *later) {
    csv_counts *sum = static_cast<csv_counts *>(into);
    const csv_counts *more = static_cast<const csv_counts *>(later);
    sum->fields += more->fields;
    sum->records += more->records;
}

static const segment_kind tally_kind = {
    sizeof(csv_counts), clear_tally, append_tally, cb1, cb2, nullptr, 1};

static void print_counts(const tally_run &run, unsigned long row_count, unsigned long field_count,
                         const char *name) {
    if (run.print_rows) printf("%8lu ", row_count);
    if (run.print_fields) printf("%8lu ", field_count);
    printf("%s\n", name);
}

// {"file":NAME,"rows":R,"fields":F}, or {"file":NAME,"error":REASON} for an input that got
// no count.
static void print_json_counts(const char *name, unsigned long rows, unsigned long fields) {
    fputs("{\"file\":", stdout);
    json_cstring(stdout, name);
    printf(",\"rows\":%lu,\"fields\":%lu}\n", rows, fields);
}

static void print_json_failure(const char *name, const char *reason) {
    fputs("{\"file\":", stdout);
    json_cstring(stdout, name);
    fputs(",\"error\":", stdout);
    json_cstring(stdout, reason);
    fputs("}\n", stdout);
}

// Counts one input (standard input when path is null) and prints its count line. The totals
// take every field and row the parser reported, also from an input whose count line is never
// printed.
static void count_file(tally_run &run, const char *path) {
    csv_counts counts = {0, 0};
    input_outcome got = read_input(path, run.input, tally_kind, &counts);
    const unsigned long fields = static_cast<unsigned long>(counts.fields);
    const unsigned long rows = static_cast<unsigned long>(counts.records);
    run.total_fields += fields;
    run.total_rows += rows;

    const char *name = path != nullptr ? path : "";
    // JSON has no use for the empty name of the text line: standard input is "-" there.
    const char *json_name = path != nullptr ? path : "-";
    const char *reason = nullptr;
    switch (got.fed) {
        case INPUT_NOT_OPENED: exit(1);
        case FEED_PARSE_FAILED:
            reason = csv_strerror(got.status);
            fprintf(stderr, "Error while parsing file %s: %s\n", name, reason);
            break;
        case FEED_READ_FAILED:
            // A compressed input's reason is what is wrong with its stream, or the read's.
            reason = got.decode_error != 0 ? decoded_failure(got.decode_error, got.read_errno)
                                           : strerror(got.read_errno);
            fprintf(stderr, "Error reading file %s: %s\n", name, reason);
            break;
        case FEED_STOPPED: return;  // no count line for an input not read to its end
        default:
            if (run.options.json)
                print_json_counts(json_name, rows, fields);
            else
                print_counts(run, rows, fields, name);
            return;
    }
    run.failed = 1;
    if (run.options.json) print_json_failure(json_name, reason);
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    end_on_failed_new();
    tally_run run;
    run.program_name = invocation_name(argc, argv, "rowtally");
    const std::vector<struct option> longopts = with_reading_options({
        {"fields", no_argument, nullptr, 'f'},
        {"rows", no_argument, nullptr, 'r'},
    });

    int c;
    while ((c = getopt_long(argc, argv, "d:fj:q:r", longopts.data(), nullptr)) != -1) {
        switch (take_reading_option(c, optarg, &run.options)) {
            case OPTION_TAKEN: continue;
            case OPTION_HELP: usage(run, 0);
            case OPTION_VERSION: print_version("rowtally");
            case OPTION_NOT_SHARED: break;
        }
        if (c == 'f')
            run.print_fields = 1;
        else if (c == 'r')
            run.print_rows = 1;
        else
            usage(run, 1);
    }

    run.input.jobs = run.options.jobs != 0 ? run.options.jobs : csv_available_cpus();
    run.input.show_progress = run.options.show_progress;
    apply_test_build_settings(run.input);
    run.input.parse = {0, run.options.delimiter, run.options.quote};
    if (!run.print_fields && !run.print_rows) {
        run.print_fields = 1;
        run.print_rows = 1;
    }

    if (optind < argc) {
        run.show_totals = argc - optind >= 2;
        for (int i = optind; i < argc; i++) count_file(run, argv[i]);
    } else {
        count_file(run, nullptr);
    }

    // A script reads the total from the last line whatever the number of inputs.
    if (run.options.json)
        printf("{\"total\":true,\"rows\":%lu,\"fields\":%lu}\n", run.total_rows, run.total_fields);
    else if (run.show_totals)
        print_counts(run, run.total_rows, run.total_fields, "total");
    exit(run.failed ? 1 : 0);
}
