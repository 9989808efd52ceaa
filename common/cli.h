// Command-line conventions that every brindle program shares.
#ifndef BRINDLE_CLI_H
#define BRINDLE_CLI_H

#include <cstdio>

#include "feed.h"  // the feed and its stop request, used with these by every program
#include "fieldwick.h"

// Long-option codes for --help and --version are each program's own; they lie outside the range
// of option characters.

// The byte of a -d or -q argument. Anything but exactly one byte ends the program through err()
// with "delimiter must be exactly one byte long" (the same words for both options).
unsigned char one_byte_option(const char *arg);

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
