// rowtally: prints the number of rows and fields of each CSV input, and totals for several files.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "decoded_input.h"
#include "fieldwick.h"
#include "helper.h"
#include "input.h"
#include "version.h"

static const char *program_name;
static unsigned char delimiter = ',';
static unsigned char quote = '"';
static const char *delimiter_string;
static const char *quote_string;
static int print_fields;
static int print_rows;
static int show_totals;
static unsigned long total_fields;
static unsigned long total_rows;

static const struct option longopts[] = {
    {"fields", no_argument, nullptr, 'f'},
    {"rows", no_argument, nullptr, 'r'},
    {"delimiter", required_argument, nullptr, 'd'},
    {"quote", required_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 128},
    {"version", no_argument, nullptr, 129},
    {"jobs", required_argument, nullptr, 'j'},
    {"progress", no_argument, nullptr, 130},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] static void usage(int status) {
    if (status != 0) {
        print_usage_hint(program_name);
    } else {
        printf("Usage: %s [OPTION]... FILE...\n"
               "Print the number of fields and rows in a CSV file.\n"
               "  -f, --fields           print only the number of fields\n"
               "  -r, --rows             print only the number of rows\n"
               "  -d, --delimiter=DELIM  use DELIMITER as the field delimiter instead of comma\n"
               "  -q, --quote=QUOTE      use QUOTE as the quote character instead of double quote\n"
               "  -j, --jobs=N           read a large file on N threads (default: one per CPU)\n"
               "      --progress         show the bytes read so far on standard error\n"
               "      --version          display version information and exit\n"
               "      --help             display this help and exit\n",
               program_name);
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

static const segment_kind tally_kind = {sizeof(csv_counts), clear_tally, append_tally, cb1, cb2,
                                        nullptr, 1};

static input_options input;

static void print_counts(unsigned long row_count, unsigned long field_count, const char *name) {
    if (print_rows) printf("%8lu ", row_count);
    if (print_fields) printf("%8lu ", field_count);
    printf("%s\n", name);
}

// Counts one input (standard input when path is null) and prints its count line. The totals
// take every field and row the parser reported, also from an input whose count line is never
// printed.
static void count_file(const char *path) {
    csv_counts counts = {0, 0};
    input_outcome got = read_input(path, input, tally_kind, &counts);
    const unsigned long fields = static_cast<unsigned long>(counts.fields);
    const unsigned long rows = static_cast<unsigned long>(counts.records);
    total_fields += fields;
    total_rows += rows;

    const char *name = path != nullptr ? path : "";
    switch (got.fed) {
    case INPUT_NOT_OPENED:
        exit(1);
    case FEED_PARSE_FAILED:
        fprintf(stderr, "Error while parsing file: %s\n", csv_strerror(got.status));
        return;
    case FEED_READ_FAILED:
        if (got.decode_error != 0)
            fprintf(stderr, "Error reading file %s: %s\n", name,
                    decoded_failure(got.decode_error, got.read_errno));
        else
            fprintf(stderr, "Error reading file %s\n", name);
        return;
    case FEED_STOPPED:
        return;  // no count line for an input not read to its end
    default:
        print_counts(rows, fields, name);
    }
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    program_name = invocation_name(argc, argv, "rowtally");
    input.jobs = available_cpus();
    apply_test_build_settings(input);

    int c;
    while ((c = getopt_long(argc, argv, "d:fj:q:r", longopts, nullptr)) != -1) {
        switch (c) {
        case 'f':
            print_fields = 1;
            break;
        case 'r':
            print_rows = 1;
            break;
        case 'd':
            delimiter_string = optarg;
            delimiter = one_byte_option(optarg);
            break;
        case 'q':
            quote_string = optarg;
            quote = one_byte_option(optarg);
            break;
        case 'j':
            input.jobs = jobs_option(optarg);
            break;
        case 130:
            input.show_progress = 1;
            break;
        case 128:
            usage(0);
        case 129:
            print_version("rowtally");
        default:
            usage(1);
        }
    }

    input.parse = {0, delimiter, quote};
    if (!print_fields && !print_rows) {
        print_fields = 1;
        print_rows = 1;
    }

    if (optind < argc) {
        show_totals = argc - optind >= 2;
        for (int i = optind; i < argc; i++) count_file(argv[i]);
    } else {
        count_file(nullptr);
    }

    if (show_totals) print_counts(total_rows, total_fields, "total");
    exit(0);
}
