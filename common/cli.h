// Command-line conventions that every brindle program shares.
#ifndef BRINDLE_CLI_H
#define BRINDLE_CLI_H

#include <getopt.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "feed.h"  // the feed and its stop request, used with these by every program
#include "fieldwick.h"

// Codes of the long options that have no short form, the same in every program; they lie
// outside the range of option characters.
enum { OPT_HELP = 256, OPT_VERSION, OPT_PROGRESS, OPT_JSON };

// The byte of a -d or -q argument. The two characters \t stand for a tab, since a shell makes
// a real tab hard to type. Anything else but exactly one byte ends the program through err()
// with "delimiter must be exactly one byte long" (the same words for both options).
unsigned char one_byte_option(const char *arg);

// The number of a -j / --jobs argument; anything but a whole number from 1 up ends the program
// through err() with "jobs must be a positive whole number". Without -j a program takes
// csv_available_cpus().
unsigned jobs_option(const char *arg);

// The options that the programs which read each operand on its own (rowtally, rowlint) share.
// Filled while the command line is read, then only read.
struct reading_options {
    unsigned char delimiter = ',';
    unsigned char quote = '"';
    const char *delimiter_arg = nullptr;  // the argument of the last -d, as given
    const char *quote_arg = nullptr;  // the argument of the last -q, as given
    unsigned jobs = 0;  // -j; 0: not given
    int show_progress = 0;  // --progress
    int json = 0;  // --json: JSON Lines on standard output
};

// What take_reading_option made of one getopt_long result.
enum reading_option_result {
    OPTION_TAKEN,  // a shared option, stored
    OPTION_HELP,  // --help: the program prints its usage text
    OPTION_VERSION,  // --version: the program prints its version text
    OPTION_NOT_SHARED,  // the program's own option, or one it does not know
};

// A program's own long options, then those every reading program has (delimiter, quote, jobs,
// progress, json, help, version), then the end mark: the table for getopt_long. The shared
// short forms go into each program's short-option string as "d:j:q:".
std::vector<struct option> with_reading_options(std::initializer_list<struct option> own);

// Handles one result `c` of getopt_long (with its argument `arg`) if it is a shared option.
// A bad -d, -q or -j argument ends the program as one_byte_option and jobs_option say.
reading_option_result take_reading_option(int c, const char *arg, reading_options *o);

// "Try `NAME --help for more information.\n" on standard error.
void print_usage_hint(const char *program_name);

// The name to print for the program: its first argument word, or `own_name` when it was started
// with no words at all (argc 0) or an empty first word.
const char *invocation_name(int argc, char **argv, const char *own_name);

// Registers, with atexit, the check that standard output reached its destination: at exit it
// flushes and closes standard output and, if that failed, prints "write error: REASON" on
// standard error and ends with status 1 (through _exit, as exit must not be called from an exit
// handler). A broken pipe downstream ends the program quietly. Call it first thing in main, before
// any other atexit registration, so that it runs after every other handler.
void check_stdout_at_exit(void);

// Whether an operand names standard input: no path at all, or "-".
int names_stdin(const char *path);

// The stream of one operand: standard input itself (not reopened) when names_stdin(path), else
// the file opened "rb". When the file cannot be opened, prints "Failed to open file PATH: REASON"
// on standard error and returns null; what follows is the caller's choice.
FILE *open_operand(const char *path);

#endif
