// rowsplit: breaks the records of one CSV input into one file per distinct value of a field, or
// prints how many records carry each value.
//
// The driver reads the command line, has the input read into the router (split_input.h: on one
// thread, or in chunks on workers), and alone turns what the modules answer into messages and exit
// statuses. A run that fails or is stopped removes its temporary files; one that succeeds puts
// them in place.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "decoded_input.h"
#include "fieldwick.h"
#include "helper.h"
#include "input.h"
#include "interrupt.h"
#include "json_out.h"
#include "progress.h"
#include "publish/file_creation.h"
#include "publish/file_table.h"
#include "publish/publishing.h"
#include "routing.h"
#include "split_input.h"
#include "split_options.h"
#include "split_status.h"
#include "value_table.h"
#include "version.h"

// Test builds hold at most a few bytes of lines for files whose descriptors were given back, so
// that the same inputs also run through the path that writes out batches and reopens files.
#ifndef ROWSPLIT_PENDING_BOUND
#define ROWSPLIT_PENDING_BOUND (64u << 20)
#endif

namespace {

// rowsplit's own long option without a short form, after the shared codes of cli.h.
enum { OPT_NO_SYNC = OPT_JSON + 1 };

const struct option longopts[] = {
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
    {"jobs", required_argument, NULL, 'j'},
    {"progress", no_argument, NULL, OPT_PROGRESS},
    {"json", no_argument, NULL, OPT_JSON},
    {"no-sync", no_argument, NULL, OPT_NO_SYNC},
    {"compress", required_argument, NULL, 'z'},
    {NULL, 0, NULL, 0},
};

[[noreturn]] void usage(const char *program_name) {
    printf(
        "Usage: %s -f FIELD [OPTIONS]... [FILE]\n"
        "Break CSV records into multiple files based on the value of the specified field\n"
        "\n"
        "  -c, --print-counts           don't break file, just print counts by value\n"
        "  -d, --delimiter=DELIM_CHAR   use DELIM_CHAR instead of comma as delimiter\n"
        "                               (\\t for a tab)\n"
        "  -f, --field=FIELD            field name or number to break on\n"
        "  -h, --header                 print the header record to each file created\n",
        program_name);
    fputs(
        "  -q, --quote=QUOTE_CHAR       use QUOTE_CHAR instead of double quote as quote\n"
        "                               character\n"
        "  -r, --remove-break-field     do not print the break field to created files\n"
        "  -s, --strict                 enforce strict mode, mal-formed CSV files will\n"
        "                               cause an error\n"
        "  -S, --suffix                 the suffix to use for the created files\n"
        "                               the default is .csv (.csv.gz, .csv.zst with -z)\n"
        "  -z, --compress=FORMAT        write the created files compressed, FORMAT being\n"
        "                               gzip or zstd\n",
        stdout);
    fputs(
        "  -P, --prefix                 the prefix to use for the created files\n"
        "  -j, --jobs=N                 read a large file on N threads (default: one\n"
        "                               per CPU)\n"
        "      --json                   with -c, print one JSON object per value\n"
        "      --progress               show the bytes read so far on standard error\n"
        "      --no-sync                do not sync the files to the disk (for scratch\n"
        "                               output: a power cut may leave them incomplete)\n"
        "      --version                display version information and exit\n"
        "      --help                   display this help and exit\n",
        stdout);
    exit(0);
}

void parse_options(int argc, char **argv, const char *program_name, split_options *o,
                   input_options *input) {
    int c;
    while ((c = getopt_long(argc, argv, "cd:f:hj:q:rsS:P:z:", longopts, NULL)) != -1) {
        switch (c) {
            case 'c': o->just_print_counts = 1; break;
            case 'd': o->delimiter = one_byte_option(optarg); break;
            case 'f': o->break_field_name = optarg; break;
            case 'h': o->write_header = 1; break;
            case 'q': o->quote = one_byte_option(optarg); break;
            case 'r': o->remove_break_field = 1; break;
            case 's': o->strict = 1; break;
            case 'S':
                o->filename_suffix = optarg;
                o->suffix_given = 1;
                break;
            case 'P': o->filename_prefix = optarg; break;
            case 'z':
                if (!parse_compression(optarg, &o->compress))
                    err("compression must be gzip or zstd");
                break;
            case 'j': input->jobs = jobs_option(optarg); break;
            case OPT_PROGRESS: input->show_progress = 1; break;
            case OPT_JSON: o->json_counts = 1; break;
            case OPT_NO_SYNC: o->no_sync = 1; break;
            case OPT_VERSION: print_version("rowsplit");
            case OPT_HELP: usage(program_name);
            default: print_usage_hint(program_name); exit(1);
        }
    }
    // The default suffix tells how the files are written.
    if (!o->suffix_given && o->compress != compression::none)
        o->filename_suffix = o->compress == compression::gzip ? ".csv.gz" : ".csv.zst";
}

// Everything one run holds; the router reaches the rest through its pointers.
struct split_run {
    split_options options;
    value_table values;
    file_table files;
    split_router router;
};

// At every end of the run: unless the files were put in place, removes the temporary ones, so
// that whatever was there before stays; then releases everything the run holds.
void cleanup(split_run *run) {
    if (run->files.call_remove_files) remove_files(&run->files);
    free_router(&run->router);
    free_value_table(&run->values);
    free_file_table(&run->files);
}

[[noreturn]] void end_stopped(split_run *run) {
    cleanup(run);
    die_by_stop_signal();
}

[[noreturn]] void end_failed(split_run *run, const split_status &s) {
    if (s.code == SPLIT_STOPPED) end_stopped(run);
    switch (s.code) {
        case SPLIT_NO_MEMORY: fputs("Out of memory\n", stderr); break;
        case SPLIT_OPEN_FAILED:
            fprintf(stderr, "Failed to open file %s: %s\n", s.name, strerror(s.error));
            break;
        case SPLIT_WRITE_FAILED:
            fprintf(stderr, "Failed to write file %s: %s\n", s.name, strerror(s.error));
            break;
        case SPLIT_INPUT_OVERWRITE:
            fprintf(stderr, "Refusing to overwrite the input file %s\n", s.name);
            break;
        case SPLIT_TWO_VALUES:
            fprintf(stderr, "Refusing to write two values into one file: %s is %s\n", s.name,
                    s.other);
            break;
        case SPLIT_NAME_NOT_FOUND: fprintf(stderr, "Couldn't find field '%s'\n", s.name); break;
        case SPLIT_OK:
        case SPLIT_STOPPED: break;
    }
    cleanup(run);
    exit(1);
}

// After the parser returned: a stop first, then whatever the callbacks ran into.
void check_run(split_run *run) {
    if (stop_requested()) end_stopped(run);
    if (run->router.status.code != SPLIT_OK) end_failed(run, run->router.status);
}

[[noreturn]] void end_with_message(split_run *run, const char *format, const char *detail) {
    fprintf(stderr, format, detail);
    cleanup(run);
    exit(1);
}

// Makes the run's tables and files new, as before the first read.
void start_run(split_run *run, int input_fd) {
    init_file_table(&run->files, run->options.filename_prefix, run->options.filename_suffix,
                    ROWSPLIT_PENDING_BOUND, stop_requested);
    run->files.sync = !run->options.no_sync;
    set_input_identity(&run->files, input_fd);
    compress_files(&run->files, run->options.compress);
    init_router(&run->router, &run->options, &run->values, &run->files);
}

// Whether a run on several threads that ran out of memory can be done again on one from the
// input's start, with nothing of it left: it opened no direct output (a FIFO, a device: what it
// wrote there cannot be taken back), its temporary files it removes, and the input can be read
// again from `start`. An entry whose creation failed before its file was made holds neither.
bool can_start_again(const split_run *run, int jobs, off_t start) {
    if (jobs < 2 || start < 0 || run->router.status.code != SPLIT_NO_MEMORY) return false;
    for (size_t i = 0; i < run->files.file_array_size; i++) {
        const file_entry &e = run->files.file_array[i];
        if (e.temp_name == nullptr && (e.fd >= 0 || e.inode != 0)) return false;
    }
    return true;
}

// Gives back everything the run holds, its threads with it, and its temporary files, and starts
// it again, once the input is back at its start: the memory that the workers and the writer
// threads held is then there for the run on one thread, which succeeds wherever it would alone.
void start_again(split_run *run, int input_fd, csv_parser *parser, const csv_settings &parse) {
    remove_files(&run->files);
    free_router(&run->router);
    free_value_table(&run->values);
    free_file_table(&run->files);
    run->values = value_table();
    run->router = split_router();
    start_run(run, input_fd);
    csv_free(parser);
    csv_init_settings(parser, &parse);
}

void print_counts(const value_table *values, int json) {
    for (size_t i = values->size; i-- > 0;) {
        const value_entry &e = values->values[i];
        if (!json) {
            printf("%s: %lu\n", e.value, e.count);
            continue;
        }
        fputs("{\"value\":", stdout);
        json_string(stdout, e.value, e.value_length);
        printf(",\"count\":%lu}\n", e.count);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // First, so that it runs last and catches a failed write of the counts.
    check_stdout_at_exit();
    const char *program_name = invocation_name(argc, argv, "rowsplit");
    install_stop_handlers();
    raise_open_file_limit();

    split_run run;
    split_options &options = run.options;
    input_options input;
    input.jobs = csv_available_cpus();
    parse_options(argc, argv, program_name, &options, &input);
    split_plan(&input, options.just_print_counts);
    apply_test_build_settings(input);

    if (!options.break_field_name) err("Must specify a field to break on");
    if (options.json_counts && !options.just_print_counts) err("--json goes with -c only");
    if (Is_numeric(options.break_field_name)) {
        options.break_field = strtoul(options.break_field_name, NULL, 10);
        // Field numbers start at 1; with 0 no record could ever select a file. Counting such a
        // run is harmless: it simply counts nothing.
        if (options.break_field == 0 && !options.just_print_counts)
            err("Field number must be at least 1");
    } else {
        options.need_name_resolution = 1;
        options.write_header = 1;
    }
    // Counts go to standard output, where a reader that leaves ends the run quietly as before;
    // files are another matter.
    if (!options.just_print_counts) ignore_broken_pipes();

    if (argc - optind > 1) {
        print_usage_hint(program_name);
        exit(1);
    }
    FILE *infile = stdin;
    const char *input_name = "standard input";
    if (argc - optind == 1) {
        input_name = argv[optind];
        infile = fopen(input_name, "rb");
        if (!infile) {
            fprintf(stderr, "Could not open file %s: %s\n", input_name, strerror(errno));
            exit(1);
        }
    }

    start_run(&run, fileno(infile));

    const unsigned char strictness = options.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0;
    input.parse = {strictness, options.delimiter, options.quote};
    csv_parser parser;
    csv_init_settings(&parser, &input.parse);

    const int fd = fileno(infile);
    progress *meter = input.show_progress ? input_progress(fd, input_name) : nullptr;
    const off_t start = lseek(fd, 0, SEEK_CUR);
    feed_ending end;
    int decode_error = 0;
    int fed = read_split_input(fd, &parser, &run.router, input, meter, &end, &decode_error);
    if (can_start_again(&run, input.jobs, start) && lseek(fd, start, SEEK_SET) == start) {
        // The failure told the feed to give up; a stop asked for meanwhile, seen after the
        // flag is cleared, still ends the run.
        feed_stop_requested = 0;
        if (stop_requested()) end_stopped(&run);
        start_again(&run, fd, &parser, input.parse);
        input.jobs = 1;
        end = feed_ending();
        if (meter != nullptr) progress_count_from(meter, 0);
        fed = read_split_input(fd, &parser, &run.router, input, meter, &end, &decode_error);
    }
    if (meter != nullptr) progress_end(meter);
    check_run(&run);
    if (fed == FEED_PARSE_FAILED)
        end_with_message(&run, "Error while parsing file: %s\n", csv_strerror(end.status));
    // A failed read looks like the end of the input to fread; taking it for one would split
    // only part of the input and report success.
    if (fed == FEED_READ_FAILED) {
        // For a compressed input, what is wrong with its stream.
        const char *reason = decode_error != 0 ? decoded_failure(decode_error, end.read_errno)
                                               : strerror(end.read_errno);
        fprintf(stderr, "Error reading file %s: %s\n", input_name, reason);
        end_with_message(&run, "%s", "");
    }
    if (end.fini != 0)
        end_with_message(&run, "Error while parsing file: %s\n", csv_strerror(end.status));
    csv_free(&parser);

    if (options.just_print_counts) {
        print_counts(&run.values, options.json_counts);
    } else {
        split_status s = close_all_files(&run.files);
        if (s.code != SPLIT_OK) end_failed(&run, s);
        // The last moment a stop still takes the output back; a signal after this one finds the
        // run finished and leaves its files alone.
        if (stop_requested()) end_stopped(&run);
        s = publish_files(&run.files);
        if (s.code != SPLIT_OK) end_failed(&run, s);
        if (run.files.kept_left != nullptr)
            fprintf(stderr, "Failed to remove file %s: %s\n", run.files.kept_left,
                    strerror(run.files.kept_left_error));
    }
    cleanup(&run);
    exit(0);
}
