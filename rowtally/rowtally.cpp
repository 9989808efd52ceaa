// rowtally: prints the number of rows and fields of each CSV input, and totals for several files.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "fieldwick.h"
#include "helper.h"
#include "version.h"

static const char *program_name;
static unsigned char delimiter = ',';
static unsigned char quote = '"';
static const char *delimiter_string;
static const char *quote_string;
static int print_fields;
static int print_rows;
static int show_totals;
static unsigned long fields;
static unsigned long rows;
static unsigned long total_fields;
static unsigned long total_rows;

// Standard input is closed once counted; a later "-" must not read the closed stream.
static int stdin_closed;

static const struct option longopts[] = {
    {"fields", no_argument, nullptr, 'f'},
    {"rows", no_argument, nullptr, 'r'},
    {"delimiter", required_argument, nullptr, 'd'},
    {"quote", required_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 128},
    {"version", no_argument, nullptr, 129},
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
               "      --version          display version information and exit\n"
               "      --help             display this help and exit\n",
               program_name);
    }
    exit(status);
}

// The totals take every field and row the parser reported, also from an input whose count line
// is never printed.
static void cb1(void *field, size_t length, void *data) {
    (void)field;
    (void)length;
    (void)data;
    fields++;
    total_fields++;
}

static void cb2(int terminator, void *data) {
    (void)terminator;
    (void)data;
    rows++;
    total_rows++;
}

static void print_counts(unsigned long row_count, unsigned long field_count, const char *name) {
    if (print_rows) printf("%8lu ", row_count);
    if (print_fields) printf("%8lu ", field_count);
    printf("%s\n", name);
}

// Counts one input (standard input when path is null) and prints its count line.
static void count_file(const char *path) {
    fields = 0;
    rows = 0;

    csv_parser parser;
    if (csv_init(&parser, 0) != 0) err("Failed to initialize csv parser");
    csv_set_delim(&parser, delimiter);
    csv_set_quote(&parser, quote);

    const char *name = path != nullptr ? path : "";
    int from_stdin = names_stdin(path);
    FILE *in = open_operand(path);
    if (in == nullptr) {
        csv_free(&parser);
        exit(1);
    }

    if (from_stdin && stdin_closed) {
        // Already read to its end by an earlier "-": an empty input.
        csv_fini(&parser, cb1, cb2, nullptr);
        csv_free(&parser);
        print_counts(rows, fields, name);
        return;
    }

    int fed = feed_parser(in, &parser, cb1, cb2, nullptr, nullptr);
    if (fed == FEED_PARSE_FAILED) {
        fprintf(stderr, "Error while parsing file: %s\n", csv_strerror(csv_error(&parser)));
        csv_free(&parser);
        fclose(in);
        if (from_stdin) stdin_closed = 1;
        return;
    }
    csv_fini(&parser, cb1, cb2, nullptr);
    csv_free(&parser);

    int read_failed = fed == FEED_READ_FAILED;
    fclose(in);
    if (from_stdin) stdin_closed = 1;
    if (read_failed) {
        fprintf(stderr, "Error reading file %s\n", name);
        return;
    }
    print_counts(rows, fields, name);
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    program_name = invocation_name(argc, argv, "rowtally");

    int c;
    while ((c = getopt_long(argc, argv, "d:fq:r", longopts, nullptr)) != -1) {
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
        case 128:
            usage(0);
        case 129:
            print_version("rowtally");
        default:
            usage(1);
        }
    }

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
