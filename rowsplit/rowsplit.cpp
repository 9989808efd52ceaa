// rowsplit: breaks the records of one CSV input into one file per distinct value of a field, or
// prints how many records carry each value.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "fieldwick.h"
#include "file_table.h"
#include "helper.h"
#include "interrupt.h"
#include "record_buffers.h"
#include "settings.h"
#include "version.h"

const char *program_name = "rowsplit";
const char *break_field_name = NULL;
unsigned long break_field = 0;
int need_name_resolution = 0;
int write_header = 0;
int first_record = 1;
int just_print_counts = 0;
int remove_break_field = 0;
int strict = 0;
unsigned char delimiter = ',';
unsigned char quote = '"';
FILE *infile = NULL;

// Codes of the long options that have no short form, outside the range of option characters.
enum { OPT_VERSION = 256, OPT_HELP };

static const struct option longopts[] = {
    {"print-counts", no_argument, NULL, 'c'},
    {"delimiter", required_argument, NULL, 'd'},
    {"field", required_argument, NULL, 'f'},
    {"header", no_argument, NULL, 'h'},
    {"quote", required_argument, NULL, 'q'},
    {"remove-break-field", no_argument, NULL, 'r'},
    {"strict", no_argument, NULL, 's'},
    {"suffix", required_argument, NULL, 'S'},
    {"prefix", required_argument, NULL, 'P'},
    {"version", no_argument, NULL, OPT_VERSION},
    {"help", no_argument, NULL, OPT_HELP},
    {NULL, 0, NULL, 0},
};

[[noreturn]] static void usage(void) {
    printf("Usage: %s -f FIELD [OPTIONS]... [FILE]\n"
           "Break CSV records into multiple files based on the value of the specified field\n"
           "\n"
           "  -c, --print-counts           don't break file, just print counts by value\n"
           "  -d, --delimiter=DELIM_CHAR   use DELIM_CHAR instead of comma as delimiter\n"
           "  -f, --field=FIELD            field name or number to break on\n"
           "  -h, --header                 print the header record to each file created\n",
           program_name);
    fputs("  -q, --quote=QUOTE_CHAR       use QUOTE_CHAR instead of double quote as quote\n"
          "                               character\n"
          "  -r, --remove-break-field     do not print the break field to created files\n"
          "  -s, --strict                 enforce strict mode, mal-formed CSV files will\n"
          "                               cause an error\n"
          "  -S, --suffix                 the suffix to use for the created files\n"
          "                               the default is .csv\n",
          stdout);
    fputs("  -P, --prefix                 the prefix to use for the created files\n"
          "      --version                display version information and exit\n"
          "      --help                   display this help and exit\n",
          stdout);
    exit(0);
}

// Field callback: stores the field and, at a record's break field, selects the value's file.
// Built twice: counting needs nothing but the break field, so its callback has no storing step
// at all, which keeps the per-field work of counts mode to a few comparisons.
template <bool counting>
static inline void route_field(void *field, size_t length) {
    // Only the header's fields get here while the name is unresolved: cb2 ends the run when the
    // header record ends without a match, so a later record that merely holds the name as a value
    // never decides which field the run splits on.
    if (need_name_resolution && length == strlen(break_field_name) &&
        memcmp(field, break_field_name, length) == 0) {
        break_field = current_field + 1;
        need_name_resolution = 0;
    }
    if (!counting) store_field(field, length);
    if (current_field + 1 == break_field && (!first_record || !write_header))
        select_file(field, length);
    current_field++;
}

static void cb1(void *field, size_t length, void *data) {
    (void)data;
    route_field<false>(field, length);
}

static void cb1_counts(void *field, size_t length, void *data) {
    (void)data;
    route_field<true>(field, length);
}

// Record callback: stores the header, or writes the record to the file selected for it.
static void cb2(int terminator, void *data) {
    (void)terminator;
    (void)data;
    if (first_record && current_field > 0) {
        if (write_header) {
            make_header();
            if (need_name_resolution) {
                fprintf(stderr, "Couldn't find field '%s'\n", break_field_name);
                exit(1);
            }
        } else if (!just_print_counts && current_field >= break_field) {
            write_line(finish_record_line());
        }
        first_record = 0;
    } else if (!just_print_counts && current_field >= break_field) {
        write_line(finish_record_line());
    }
    reset_record();
}

static void parse_options(int argc, char **argv) {
    int c;
    while ((c = getopt_long(argc, argv, "cd:f:hq:rsS:P:", longopts, NULL)) != -1) {
        switch (c) {
            case 'c': just_print_counts = 1; break;
            case 'd': delimiter = one_byte_option(optarg); break;
            case 'f': break_field_name = optarg; break;
            case 'h': write_header = 1; break;
            case 'q': quote = one_byte_option(optarg); break;
            case 'r': remove_break_field = 1; break;
            case 's': strict = 1; break;
            case 'S': filename_suffix = optarg; break;
            case 'P': filename_prefix = optarg; break;
            case OPT_VERSION: print_version("rowsplit");
            case OPT_HELP: usage();
            default:
                print_usage_hint(program_name);
                exit(1);
        }
    }
}

int main(int argc, char **argv) {
    // First, so that it runs after cleanup and catches a failed write of the counts.
    check_stdout_at_exit();
    program_name = invocation_name(argc, argv, "rowsplit");
    install_stop_handlers();
    raise_open_file_limit();

    parse_options(argc, argv);
    atexit(cleanup);

    if (!break_field_name) err("Must specify a field to break on");
    if (Is_numeric(break_field_name)) {
        break_field = strtoul(break_field_name, NULL, 10);
        // Field numbers start at 1; with 0 no record could ever select a file. Counting such a
        // run is harmless: it simply counts nothing.
        if (break_field == 0 && !just_print_counts) err("Field number must be at least 1");
    } else {
        need_name_resolution = 1;
        write_header = 1;
    }

    if (argc - optind > 1) {
        print_usage_hint(program_name);
        exit(1);
    }
    if (argc - optind == 1) {
        infile = fopen(argv[optind], "rb");
        if (!infile) err("Could not open file");
    } else {
        infile = stdin;
    }
    set_input_identity(infile);

    csv_parser parser;
    csv_init(&parser, strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0);
    csv_set_delim(&parser, delimiter);
    csv_set_quote(&parser, quote);

    unsigned long stop_offset = 0;
    csv_field_callback field_cb = just_print_counts ? cb1_counts : cb1;
    int fed = feed_parser(infile, &parser, field_cb, cb2, NULL, &stop_offset);
    stop_if_requested();
    if (fed == FEED_PARSE_FAILED) {
        fprintf(stderr, "Error while parsing file: %s\n", csv_strerror(csv_error(&parser)));
        exit(1);
    }
    // A failed read looks like the end of the input to fread; taking it for one would split
    // only part of the input and report success.
    if (fed == FEED_READ_FAILED) {
        fprintf(stderr, "Error reading file: %s\n", strerror(errno));
        exit(1);
    }
    if (csv_fini(&parser, field_cb, cb2, NULL) != 0) {
        fprintf(stderr, "Error while parsing file: %s\n", csv_strerror(csv_error(&parser)));
        exit(1);
    }
    csv_free(&parser);

    if (just_print_counts) print_counts();
    // Every file is flushed and closed while a failure can still remove them all.
    close_all_files();
    // The last moment a stop still removes the output; a signal after this one finds the run
    // finished and leaves its files alone.
    stop_if_requested();
    call_remove_files = 0;
    exit(0);
}
