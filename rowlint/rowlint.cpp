// rowlint: tells for each input whether it is well-formed CSV under strict quoting rules.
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
static const char *delimiter_name;
static const char *quote_name;

// Standard input is closed once checked; a later "-" must not read the closed stream.
static int stdin_closed;

static const struct option longopts[] = {
    {"delimiter", required_argument, nullptr, 'd'},
    {"quote", required_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 128},
    {"help", no_argument, nullptr, 129},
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
          "      --help              display this help and exit\n"
          "      --version           display version information and exit\n",
          stdout);
    exit(0);
}

// Checks one input (standard input when path is null) and prints its result line. Nothing of
// one check survives into the next: each input gets its own parser.
static void check_file(const char *path) {
    csv_parser parser;
    if (csv_init(&parser, CSV_OPT_STRICT | CSV_OPT_STRICT_END) != 0) {
        fputs("Failed to initialize csv parser\n", stderr);
        exit(1);
    }
    csv_set_delim(&parser, delimiter);
    csv_set_quote(&parser, quote);

    const char *name = path != nullptr ? path : "stdin";
    const char *good_name = path != nullptr ? path : "data is";
    int from_stdin = names_stdin(path);
    FILE *in = open_operand(path);
    if (in == nullptr) {
        csv_free(&parser);
        return;
    }

    if (from_stdin && stdin_closed) {
        // Already read to its end by an earlier "-": an empty input.
        if (csv_fini(&parser, nullptr, nullptr, nullptr) != 0)
            printf("%s: missing closing quote at end of input\n", name);
        else
            printf("%s well-formed\n", good_name);
        csv_free(&parser);
        return;
    }

    unsigned long stop_offset = 0;
    int fed = feed_parser(in, &parser, nullptr, nullptr, nullptr, &stop_offset);
    if (fed == FEED_PARSE_FAILED) {
        int status = csv_error(&parser);
        if (status == CSV_STATUS_PARSE)
            printf("%s: malformed at byte %lu\n", name, stop_offset + 1);
        else
            printf("Error while processing %s: %s\n", name, csv_strerror(status));
    } else if (fed == FEED_READ_FAILED) {
        // A failed read is not the end of the input: judging the bytes before it would call a
        // directory or an unreadable device well-formed.
        fprintf(stderr, "Error reading file %s\n", name);
    } else if (csv_fini(&parser, nullptr, nullptr, nullptr) != 0) {
        printf("%s: missing closing quote at end of input\n", name);
    } else {
        printf("%s well-formed\n", good_name);
    }

    fclose(in);
    if (from_stdin) stdin_closed = 1;
    csv_free(&parser);
}

int main(int argc, char *argv[]) {
    check_stdout_at_exit();
    program_name = invocation_name(argc, argv, "rowlint");

    int c;
    while ((c = getopt_long(argc, argv, "d:q:", longopts, nullptr)) != -1) {
        switch (c) {
        case 'd':
            delimiter_name = optarg;
            delimiter = one_byte_option(optarg);
            break;
        case 'q':
            quote_name = optarg;
            quote = one_byte_option(optarg);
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

    if (optind < argc) {
        for (int i = optind; i < argc; i++) check_file(argv[i]);
    } else {
        check_file(nullptr);
    }
    return 0;
}
