// Command-line conventions that every brindle program shares.
#ifndef BRINDLE_CLI_H
#define BRINDLE_CLI_H

#include <csignal>
#include <cstdio>

#include "fieldwick.h"

#define READ_CHUNK_SIZE 1024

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

// How feed_parser ended.
enum feed_result {
    FEED_END = 0,           // a read gave no bytes: the end of the input
    FEED_PARSE_FAILED = -1, // csv_parse consumed fewer bytes than it was given
    FEED_READ_FAILED = -2,  // a read failed; errno holds its reason
    FEED_STOPPED = -3,      // feed_stop_requested was set
};

// A signal handler sets this to make feed_parser stop at the next piece. Reads are not restarted
// after a handler installed without SA_RESTART, so a stop also ends a read that would block.
extern volatile sig_atomic_t feed_stop_requested;

// Feeds `in` to `parser` a read block at a time (up to 128 KiB); `data` goes to every callback.
// The parser gives the same callbacks for any split of its input, so the pieces are the reads
// themselves rather than the 1024-byte chunks the programs once handed over. Returns FEED_END
// when a read gave no bytes (csv_fini is left to the caller). On FEED_PARSE_FAILED,
// *stop_offset (if not null) is the 0-based position in the whole input of the first byte not
// consumed, and csv_error(parser) tells why. On FEED_READ_FAILED errno is the failed read's own
// reason (EIO if the stream gave none), whatever errno held before; the bytes read before the
// failure have been parsed. A stop request is seen between blocks.
int feed_parser(FILE *in, csv_parser *parser, csv_field_callback cb1, csv_record_callback cb2,
                void *data, unsigned long *stop_offset);

#endif
