/*
 * fieldwick: a streaming CSV parser and quoting field writers.
 *
 * The caller owns a csv_parser record and hands it bytes in pieces of any size; fields and
 * records come back through callbacks. The library never prints, never ends the program and
 * keeps no mutable global state: it reports through return values and the record's status.
 *
 * This header is valid C (C99, or C89 with <stdint.h>) and C++.
 */
#ifndef FIELDWICK_H
#define FIELDWICK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version. The build reads these three lines as the package version. */
#define CSV_VERSION_MAJOR 3
#define CSV_VERSION_MINOR 1
#define CSV_VERSION_RELEASE 0

/* Option bits. */
#define CSV_OPT_STRICT 1 /* malformed quoting stops csv_parse with CSV_STATUS_PARSE */
#define CSV_OPT_ALL_NEWLINES 2 /* a terminator at the start of a record is reported as a record */
#define CSV_OPT_STRICT_END 4 /* with CSV_OPT_STRICT: csv_fini fails inside an open quoted field */
#define CSV_OPT_NUL_TERMINATE 8 /* a NUL byte is stored behind every delivered field */
#define CSV_OPT_KEEP_SPACES 16 /* spaces and tabs are data: nothing is skipped or trimmed */
/* CSV_OPT_KEEP_SPACES reads the input as if the space test said no to every byte (a space hook
 * is not asked): spaces before a field are its first bytes, an unquoted field keeps its trailing
 * ones, a line of blanks is a record of one field, and a space after a closing quote is
 * malformed quoting like any other byte there (under CSV_OPT_STRICT, a failure; else the quote
 * and the space become data). Inside quotes nothing changes. */
/* CSV_OPT_NUL_TERMINATE may be switched on at any time: room for the NUL is made before it is
 * stored. If that growth fails, csv_parse does not consume the byte that would have delivered
 * the field (its result and csv_error tell), and csv_fini returns -1 delivering nothing. */

/* Status codes, as read by csv_error and put into words by csv_strerror. */
#define CSV_STATUS_OK 0
#define CSV_STATUS_PARSE 1
#define CSV_STATUS_NOMEM 2
#define CSV_STATUS_TOOBIG 3

/* Values of csv_parser.parse_state. */
#define STATE_ROW_START 0
#define STATE_FIELD_START 1
#define STATE_IN_FIELD 2
#define STATE_QUOTE_SEEN 3

typedef void (*csv_field_callback)(void *field, size_t length, void *data);
typedef void (*csv_record_callback)(int terminator, void *data);
typedef int (*csv_space_func)(int c);
typedef int (*csv_term_func)(int c);
typedef void *(*csv_realloc_func)(void *block, size_t size);
typedef void (*csv_free_func)(void *block);

typedef struct csv_parser {
    int parse_state; /* STATE_ROW_START .. STATE_QUOTE_SEEN */
    int field_quoted; /* the field being collected was opened by the quote byte */
    size_t trailing_spaces; /* space bytes at the end of the held bytes, dropped at delivery */
    unsigned char *field_buf; /* bytes of the field being collected; owned by the record */
    size_t field_len; /* bytes held in field_buf */
    size_t buffer_size; /* bytes allocated at field_buf */
    int error_status; /* CSV_STATUS_* of the last failure; sticky */
    unsigned char opts; /* CSV_OPT_* bits */
    unsigned char quote_byte;
    unsigned char delim_byte;
    csv_space_func space_func; /* null: space and tab */
    csv_term_func term_func; /* null: CR and LF */
    size_t blk_size; /* growth step of field_buf */
    csv_realloc_func realloc_func;
    csv_free_func free_func;
} csv_parser;

/* Only the operations below are exported from the shared library; everything else in it is
 * hidden. */
#if defined(__GNUC__) && __GNUC__ >= 4
#define CSV_API __attribute__((visibility("default")))
#else
#define CSV_API
#endif

/* Record, options and errors. */
/* Sets every field of *p to its default (delimiter ',', quote '"', no buffer, status OK) with the
 * given CSV_OPT_* bits, allocating nothing and releasing no old buffer; -1 for a null p, else 0. */
CSV_API int csv_init(csv_parser *p, unsigned char options);
/* Releases the field buffer through the free hook and leaves the record reusable; null p: no-op. */
CSV_API void csv_free(csv_parser *p);
/* The CSV_STATUS_* of the last failure, kept until csv_init or a successful csv_fini; p not null. */
CSV_API int csv_error(const csv_parser *p);
/* The fixed English text for a status code ("invalid status code" for an unknown one). */
CSV_API const char *csv_strerror(int status);
/* The CSV_OPT_* bits in force; -1 for a null p. */
CSV_API int csv_get_opts(const csv_parser *p);
/* Replaces the CSV_OPT_* bits, taking effect at the next byte; -1 for a null p, else 0. */
CSV_API int csv_set_opts(csv_parser *p, unsigned char options);
/* Sets the delimiter byte; null p: no-op. */
CSV_API void csv_set_delim(csv_parser *p, unsigned char c);
/* Sets the quote byte; null p: no-op. */
CSV_API void csv_set_quote(csv_parser *p, unsigned char c);
/* The delimiter byte (0..255); p must not be null. */
CSV_API int csv_get_delim(const csv_parser *p);
/* The quote byte (0..255); p must not be null. */
CSV_API int csv_get_quote(const csv_parser *p);
/* Sets the test for space bytes (null: space and tab); null p: no-op. */
CSV_API void csv_set_space_func(csv_parser *p, csv_space_func f);
/* Sets the test for record terminators (null: CR and LF); null p: no-op. */
CSV_API void csv_set_term_func(csv_parser *p, csv_term_func f);
/* Sets the hook that grows the field buffer; a null f keeps the current hook. */
CSV_API void csv_set_realloc_func(csv_parser *p, csv_realloc_func f);
/* Sets the hook that releases the field buffer; a null f keeps the current hook. */
CSV_API void csv_set_free_func(csv_parser *p, csv_free_func f);
/* Sets the growth step of the field buffer in bytes (0: every growth fails); null p: no-op. */
CSV_API void csv_set_blk_size(csv_parser *p, size_t size);
/* The bytes allocated for the field buffer; 0 for a null p. */
CSV_API size_t csv_get_buffer_size(const csv_parser *p);

/* Parsing. */
/* Consumes len bytes at s, calling cb1 per field (bytes valid only during the call) and cb2 per
 * record; returns the bytes consumed: less than len only on failure, with csv_error set. */
CSV_API size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                         csv_record_callback cb2, void *data);
/* Ends the input: delivers an unterminated last field and record (terminator -1), resets state and
 * status, keeps the buffer; -1 for a null p or a failure (strict end, growth), delivering nothing. */
CSV_API int csv_fini(csv_parser *p, csv_field_callback cb1, csv_record_callback cb2, void *data);

/* Counting: csv_parse and csv_fini that only count what they would deliver. */
/* The number of field and record callbacks made; the counting calls add to both. */
typedef struct csv_counts {
    uint64_t fields;
    uint64_t records;
} csv_counts;
/* As csv_parse with a field and a record callback that each add one to *counts, in result,
 * status, the record's state and held bytes, and buffer growth; only the bytes the buffer holds
 * beyond field_len may differ. Faster: the fields are counted, not copied. A null counts parses
 * as csv_parse without callbacks. */
CSV_API size_t csv_count(csv_parser *p, const void *s, size_t len, csv_counts *counts);
/* As csv_fini with those callbacks: an unterminated last field and record are counted. */
CSV_API int csv_fini_count(csv_parser *p, csv_counts *counts);

/* Strict failures: what the offending byte broke, for a caller that tells them apart. */
#define CSV_FAULT_NONE 0 /* the status is not CSV_STATUS_PARSE */
#define CSV_FAULT_QUOTE_IN_FIELD 1 /* a quote byte inside a field that did not open with one */
#define CSV_FAULT_AFTER_QUOTE 2 /* a byte after a closing quote (and the spaces behind it) */
#define CSV_FAULT_OPEN_QUOTE 3 /* csv_fini: the input ended inside a quoted field */
/* The CSV_FAULT_* of the failure that left the status CSV_STATUS_PARSE (csv_parse, csv_count,
 * csv_fini or csv_fini_count under CSV_OPT_STRICT); CSV_FAULT_NONE for a null p or another
 * status. */
CSV_API int csv_fault(const csv_parser *p);

/* Reading a whole input on several cores, with the results of one pass.
 *
 * A line feed that is neither the delimiter nor the quote byte leaves one pass either at a
 * record start or inside a quoted field. So an input can be cut just past line feeds, each
 * stretch parsed under both guesses at once, and the guesses resolved in input order: the
 * answers below equal one csv_parse pass over the whole input for any number of threads. Where
 * the delimiter or the quote byte is CR or LF the input is read in one pass.
 *
 * A record boundary is offset 0, or a position just past a line feed where one pass stands at
 * a record start (csv_at_record_start). */

/* How every parser of an input is set up: CSV_OPT_* bits, delimiter and quote byte. */
typedef struct csv_settings {
    unsigned char options;
    unsigned char delimiter;
    unsigned char quote;
} csv_settings;

/* Sets every field of *p as csv_init does, with the settings' CSV_OPT_* bits, delimiter and quote
 * byte: how each parser of an input is prepared. -1 for a null p or s, else 0. */
CSV_API int csv_init_settings(csv_parser *p, const csv_settings *s);

typedef struct csv_byte_range {
    uint64_t begin;
    uint64_t end;
} csv_byte_range;

/* What one counting pass (csv_count, then csv_fini_count) found. status is 0, or the CSV_STATUS_*
 * that stopped it; error_offset is then the 0-based offset of the byte it stopped at (the
 * input's size when csv_fini_count failed: a quoted field open at the end, strictly read). The
 * counts are those made up to that point. */
typedef struct csv_file_counts {
    uint64_t records;
    uint64_t fields;
    int status;
    uint64_t error_offset;
} csv_file_counts;

/* How a parallel run is cut; a zero member takes its default. */
typedef struct csv_plan {
    unsigned threads; /* 0: every CPU the process may run on */
    size_t block_size; /* bytes of one unit of work (default 4 MiB; larger for huge inputs) */
    size_t piece_size; /* bytes of one read (default 64 KiB) */
    /* When not null, polled between pieces: non-zero ends the run with errno EINTR. */
    const volatile int *stop;
    /* When not null, told the bytes whose blocks are done so far, from the calling thread. */
    void (*progress)(uint64_t done, void *arg);
    void *progress_arg;
    /* Non-zero: only status and error_offset are wanted; the counts come back 0, sooner. */
    int check_only;
} csv_plan;

/* The CPUs this process may run on (its affinity mask), at least 1: what threads 0 means. */
CSV_API unsigned csv_available_cpus(void);
/* Whether a parser stands at a record start (nothing held, no field begun); 0 for a null p. */
CSV_API int csv_at_record_start(const csv_parser *p);

/* The building blocks of a speculative parse, for an engine of one's own: just past a line feed
 * (neither delimiter nor quote) one pass stands either at a record start or inside a quoted
 * field. csv_guess_state puts p into one of the two (quoted 0 or 1) with nothing held and the
 * status cleared, keeping its settings and buffer; null p: no-op. */
CSV_API void csv_guess_state(csv_parser *p, int quoted);
/* Whether p stands inside a quoted field (no closing quote seen); 0 for a null p. */
CSV_API int csv_in_quoted_field(const csv_parser *p);
/* The bytes p holds for the field being collected; 0 for a null p. */
CSV_API size_t csv_held_length(const csv_parser *p);
/* Inside a quoted field, gives up the bytes held for it (what the parser does next does not
 * depend on them; only the delivered length does) and returns how many; elsewhere 0, nothing
 * changed. For a parse whose deliveries nobody reads whole. */
CSV_API size_t csv_drop_held(csv_parser *p);

/* Counts the records and fields of the file at path as one counting pass with s would, on
 * `threads` threads (0: all CPUs). Needs no memory for the bytes of a field, however long, at
 * any thread count. A thread or an allocation that fails means fewer threads, never another
 * answer. 0, or -1 with errno set when the path cannot be opened or read. */
CSV_API int csv_count_path(const char *path, const csv_settings *s, unsigned threads,
                           csv_file_counts *out);
/* As csv_count_path, for the bytes of fd from its offset to its end: a regular file is read
 * with pread (its offset is left where it was), anything else in order as csv_count_stream
 * reads. Offsets in *out count from that offset. */
CSV_API int csv_count_fd(int fd, const csv_settings *s, const csv_plan *plan, csv_file_counts *out);

/* An input read in order only: a pipe, a decoder. read() stores up to n bytes at buf and
 * returns how many, 0 at the end of the input, or -1 with errno set (EINTR is tried again,
 * unless the plan's stop flag is set). */
typedef struct csv_stream {
    void *ctx;
    long (*read)(void *ctx, void *buf, size_t n);
} csv_stream;
/* As csv_count_fd for a stream, on every core: blocks of it are read ahead into memory (at
 * most 2 * threads + 2 blocks of plan->block_size, 1 MiB by default) and counted as they
 * come. *size, when not null, gets the bytes read. 0, or -1 with errno (a read failed; EINTR
 * after a stop; ENOMEM). */
CSV_API int csv_count_stream(const csv_stream *in, const csv_settings *s, const csv_plan *plan,
                             csv_file_counts *out, uint64_t *size);

/* Fills up to n contiguous ranges from 0 to the file's size, each beginning at a record boundary
 * (also where quoted fields hold line breaks); returns how many (0 for an empty file or n 0), or
 * (size_t)-1 with errno. After a strict failure the range holding it runs to the end. Where the
 * delimiter or quote is CR or LF: one range. */
CSV_API size_t csv_split_points(const char *path, size_t n, const csv_settings *s,
                                csv_byte_range *out);

/* Parses the records that start in [range.begin, range.end) of fd with csv_parse semantics and
 * callbacks (fields and offsets as in the whole file), then csv_fini. range.begin must be a
 * record boundary and p at a record start; a record that starts before range.end is read to its
 * end. 0, or -1: a parse failure (csv_error(p) non-zero) or a read failure (errno). */
CSV_API int csv_parse_range(int fd, csv_byte_range range, csv_parser *p, csv_field_callback cb1,
                            csv_record_callback cb2, void *data);

/* Building blocks of a distributed engine: each block of an input is summarised from its own
 * bytes on any machine, and the summaries of all blocks, in order, combine into exact record
 * boundaries. The summary is a fixed-size plain struct of integers (copy it as bytes between
 * machines of the same byte order). Its members are the library's business. */
#define CSV_ENTRY_STATES 6
typedef struct csv_block_track {
    uint64_t records, fields; /* callbacks over the stretch (to a failure, if any) */
    uint64_t fail_at; /* 1 + the offset of the byte a failure stopped at; 0: none */
    uint64_t boundary; /* the first record boundary in the stretch, or UINT64_MAX */
    uint64_t records_to, fields_to, lines_to; /* before that boundary */
    uint32_t status; /* CSV_STATUS_* of the failure */
    uint32_t exit; /* the state at the stretch's end */
} csv_block_track;
typedef struct csv_block_summary {
    uint64_t offset, length;
    uint64_t lines; /* line feed bytes in the block */
    uint64_t head_length; /* bytes through the first line feed (the whole block without one) */
    uint32_t flags;
    uint32_t version;
    csv_block_track head[CSV_ENTRY_STATES]; /* the head, from each state it may begin in */
    csv_block_track body[2]; /* the rest, from a record start and inside quotes */
} csv_block_summary;
/* Summarises the block of `length` bytes at `offset` of an input; 0, or -1 (EINVAL: null
 * arguments). */
CSV_API int csv_summarize_block(const void *bytes, size_t length, uint64_t offset,
                                const csv_settings *s, csv_block_summary *out);
typedef struct csv_block_bounds {
    uint64_t begin; /* first record boundary at or after the block's offset (empty: begin == end) */
    uint64_t end; /* the next block's begin; the input's size for the last */
    uint64_t
        records_before; /* records (record callbacks of one pass with s) that end before begin */
    uint64_t lines_before; /* line feed bytes before begin */
} csv_block_bounds;
/* Combines the summaries of consecutive blocks from offset 0, in order, into exact bounds: block
 * i's partition is the records that start in [out[i].begin, out[i].end). After a strict failure
 * one pass stops: the partition holding the failing byte runs to the end and those after it are
 * empty. 0, or -1 (EINVAL) when the blocks are not contiguous from 0 or were summarised by
 * another version. */
CSV_API int csv_combine_summaries(const csv_block_summary *s, size_t n, csv_block_bounds *out);

/* Writers: one field in quoted form, into a buffer or onto a stream. */
/* Stores at most dest_size bytes of the '"'-quoted form of src; returns its full length. */
CSV_API size_t csv_write(void *dest, size_t dest_size, const void *src, size_t src_size);
/* Writes the '"'-quoted form of src to fp; 0, or EOF at the first failed write. */
CSV_API int csv_fwrite(FILE *fp, const void *src, size_t src_size);
/* Stores at most dest_size bytes of the quoted form of src with the given quote byte; returns its
 * full length, saturating at SIZE_MAX. */
CSV_API size_t csv_write2(void *dest, size_t dest_size, const void *src, size_t src_size,
                          unsigned char quote);
/* Writes the quoted form of src with the given quote byte to fp; 0, or EOF at the first failed
 * write. */
CSV_API int csv_fwrite2(FILE *fp, const void *src, size_t src_size, unsigned char quote);

/* Writers that quote a field only where the reader's default rules need it: when it holds the
 * delimiter, the quote byte, CR or LF, or starts or ends with a space or tab (which the reader
 * trims). The quoted form is csv_write2's; any other field goes out as it is. The result is read
 * back as the same field for a delimiter other than CR and LF and a quote byte other than the
 * delimiter, a space, a tab, CR and LF.
 *
 * An empty field is written as nothing. Between delimiters that reads back as an empty field, but
 * a record of one empty field would be an empty line, which the reader skips: write that field
 * quoted, with csv_write2 or csv_fwrite2 (giving ""), then the terminator. */
/* Stores at most dest_size bytes of the field as needed; returns its full length, saturating at
 * SIZE_MAX (0 for a null src or an empty field). */
CSV_API size_t csv_write_needed(void *dest, size_t dest_size, const void *src, size_t src_size,
                                unsigned char delim, unsigned char quote);
/* Writes the field as needed to fp; 0 (also, writing nothing, for a null fp or src), or EOF at the
 * first failed write. */
CSV_API int csv_fwrite_needed(FILE *fp, const void *src, size_t src_size, unsigned char delim,
                              unsigned char quote);

/* Decoding: compressed input, told by its first bytes, read as the bytes it holds.
 *
 * A decoder reads a file descriptor (a pipe too: it never seeks) and hands out the decoded
 * bytes. gzip (one member, many, BGZF), zstd (one frame or many), xz and bzip2 are recognised by
 * their magic bytes; anything else is passed through as it is. Where the input is made of many
 * independent pieces whose sizes it tells (BGZF blocks, zstd frames that state their size), the
 * pieces are decoded on worker threads and handed out in input order; a single stream is decoded
 * on the thread that calls csv_decoder_read. Memory stays bounded whatever the compression ratio.
 * The descriptor remains the caller's: the decoder neither closes it nor reads past its end. */
#define CSV_FORMAT_PLAIN 0
#define CSV_FORMAT_GZIP 1
#define CSV_FORMAT_ZSTD 2
#define CSV_FORMAT_XZ 3
#define CSV_FORMAT_BZIP2 4

/* Values of csv_decoder_error, put into words by csv_decode_strerror. */
#define CSV_DECODE_OK 0
#define CSV_DECODE_SYSTEM 1 /* reading the descriptor failed: csv_decoder_errno tells why */
#define CSV_DECODE_TRUNCATED 2 /* the input ends inside a member or frame */
#define CSV_DECODE_CORRUPT 3 /* the compressed data is not valid */
#define CSV_DECODE_CHECKSUM 4 /* the decoded data does not match the stored checksum or size */
#define CSV_DECODE_TRAILING 5 /* bytes after a member or frame that start no other */
#define CSV_DECODE_UNSUPPORTED 6 /* valid data that needs what this library lacks (a dictionary) */
#define CSV_DECODE_NOMEM 7 /* memory ran out */

typedef struct csv_decoder csv_decoder;
/* The signature of csv_decoder_read: bytes stored (1..n), 0 at the end, -1 on failure. */
typedef long (*csv_read_func)(void *ctx, void *buf, size_t n);

/* Reads the first bytes of fd to tell its format and returns a decoder over it; threads is the
 * most worker threads it may use (0: one per available CPU; 1: none). Null with errno set when
 * reading fails or memory runs out. */
CSV_API csv_decoder *csv_decoder_open(int fd, unsigned threads);
/* The CSV_FORMAT_* that the first n bytes of an input tell (CSV_FORMAT_PLAIN for too few): for
 * a caller that can look at them without consuming them. CSV_SNIFF_BYTES bytes are enough. */
#define CSV_SNIFF_BYTES 10
CSV_API int csv_sniff_format(const void *bytes, size_t n);
/* The CSV_FORMAT_* that the first bytes told. */
CSV_API int csv_decoder_format(const csv_decoder *d);
/* A csv_read_func over a csv_decoder: stores up to n decoded bytes at buf. After a failure every
 * call returns -1 again; csv_decoder_error says what failed, and errno is set (EIO for bad data). */
CSV_API long csv_decoder_read(void *decoder, void *buf, size_t n);
/* The bytes read from the descriptor so far (compressed bytes, for a progress display). */
CSV_API uint64_t csv_decoder_consumed(const csv_decoder *d);
/* The decoded bytes handed out so far: the position in the decoded data. */
CSV_API uint64_t csv_decoder_produced(const csv_decoder *d);
/* The CSV_DECODE_* of the failure; CSV_DECODE_OK while there is none. */
CSV_API int csv_decoder_error(const csv_decoder *d);
/* The errno of a CSV_DECODE_SYSTEM failure, else 0. */
CSV_API int csv_decoder_errno(const csv_decoder *d);
/* The fixed English text for a CSV_DECODE_* code ("invalid status code" for an unknown one). */
CSV_API const char *csv_decode_strerror(int code);
/* "plain", "gzip", "zstd", "xz" or "bzip2"; "unknown" for another value. */
CSV_API const char *csv_format_name(int format);
/* Stops the workers and releases the decoder; the descriptor stays open. Null d: no-op. */
CSV_API void csv_decoder_close(csv_decoder *d);

#ifdef __cplusplus
}
#endif

#endif /* FIELDWICK_H */
