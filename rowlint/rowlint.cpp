// rowlint: tells for each input whether it is well-formed CSV under strict quoting rules.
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
static const char *delimiter_name;
static const char *quote_name;

static const struct option longopts[] = {
    {"delimiter", required_argument, nullptr, 'd'},
    {"quote", required_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 128},
    {"help", no_argument, nullptr, 129},
    {"jobs", required_argument, nullptr, 'j'},
    {"progress", no_argument, nullptr, 130},
    {nullptr, 0, nullptr, 0},
};

static void usage(int status) {
    if (status != 0) {
        print_usage_hint(program_name);
        return;
    }
    printf("Usage: %s [OPTION]... [FILE]...\n"
           "Determine if file(s) are properly formed CSV files and display the position\n"
           "of the first offending byte if not.\n\n",
           program_name);
    fputs("  -d, --delimiter=DELIM   use DELIM as the delimiter instead of comma\n"
          "  -q, --quote=QUOTE_CHAR  use QUOTE_CHAR as the quote character instead of\n"
          "                          double quote\n"
          "  -j, --jobs=N            read a large file on N threads (default: one per CPU)\n"
          "      --progress          show the bytes read so far on standard error\n"
          "      --help              display this help and exit\n"
          "      --version           display version information and exit\n",
          stdout);
    exit(0);
}

// rowlint keeps nothing per stretch of input: its verdict comes from how the parse ended.
static const segment_kind no_segment = {0, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

static input_options input;

// Checks one input (standard input when path is null) and prints its result line. Nothing of
// one check survives into the next: each input gets its own parser.
static void check_file(const char *path) {
    const char *name = path != nullptr ? path : "stdin";
    const char *good_name = path != nullptr ? path : "data is";
    input_outcome got = read_input(path, input, no_segment, nullptr);
    switch (got.fed) {
    case INPUT_NOT_OPENED:
        return;
    case FEED_PARSE_FAILED:
        if (got.status == CSV_STATUS_PARSE)
            // Positions count the bytes of a byte-order mark that was passed over.
            printf("%s: malformed at byte %lu\n", name,
                   got.stop_offset + 1 + (got.bom ? UTF8_BOM_LENGTH : 0));
        else
            printf("Error while processing %s: %s\n", name, csv_strerror(got.status));
        return;
    case FEED_READ_FAILED:
        // A compressed input whose stream is bad gets a result line that says what is wrong,
        // never "well-formed", and the next input is checked.
        if (got.decode_error != 0 && got.decode_error != CSV_DECODE_SYSTEM) {
            printf("%s: %s\n", name, csv_decode_strerror(got.decode_error));
            return;
        }
        // A failed read is not the end of the input: judging the bytes before it would call a
        // directory or an unreadable device well-formed.
        fprintf(stderr, "Error reading file %s\n", name);
        return;
    case FEED_STOPPED:
        return;  // no verdict on an input not read to its end
    default:
        if (got.fini != 0)
            printf("%s: missing closing quote at end of input\n", name);
        else
            printf("%s well-formed\n", good_name);
    }
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    program_name = invocation_name(argc, argv, "rowlint");
    input.jobs = available_cpus();
    apply_test_build_settings(input);

    int c;
    while ((c = getopt_long(argc, argv, "d:j:q:", longopts, nullptr)) != -1) {
        switch (c) {
        case 'd':
            delimiter_name = optarg;
            delimiter = one_byte_option(optarg);
            break;
        case 'q':
            quote_name = optarg;
            quote = one_byte_option(optarg);
            break;
        case 'j':
            input.jobs = jobs_option(optarg);
            break;
        case 130:
            input.show_progress = 1;
            break;
        case 128:
            print_version(program_name);
        case 129:
            usage(0);
            break;
        default:
            // getopt_long has named the problem; the inputs are still checked.
            usage(1);
            break;
        }
    }

    input.parse = {CSV_OPT_STRICT | CSV_OPT_STRICT_END, delimiter, quote};
    if (optind < argc) {
        for (int i = optind; i < argc; i++) check_file(argv[i]);
    } else {
        check_file(nullptr);
    }
    return 0;
}
