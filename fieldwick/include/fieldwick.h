/*
 * fieldwick: a streaming CSV parser and quoting field writers.
 *
 * The caller owns a csv_parser record and hands it bytes in pieces of any size; fields and
 * records come back through callbacks. The library never prints, never ends the program and
 * keeps no mutable global state: it reports through return values and the record's status.
 *
 * This header is valid C (C89 and later) and C++.
 */
#ifndef FIELDWICK_H
#define FIELDWICK_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version. The build reads these three lines as the package version. */
#define CSV_VERSION_MAJOR 3
#define CSV_VERSION_MINOR 1
#define CSV_VERSION_RELEASE 0

/* Option bits. */
#define CSV_OPT_STRICT 1        /* malformed quoting stops csv_parse with CSV_STATUS_PARSE */
#define CSV_OPT_ALL_NEWLINES 2  /* a terminator at the start of a record is reported as a record */
#define CSV_OPT_STRICT_END 4    /* with CSV_OPT_STRICT: csv_fini fails inside an open quoted field */
#define CSV_OPT_NUL_TERMINATE 8 /* a NUL byte is stored behind every delivered field */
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
    int parse_state;         /* STATE_ROW_START .. STATE_QUOTE_SEEN */
    int field_quoted;        /* the field being collected was opened by the quote byte */
    size_t trailing_spaces;  /* space bytes at the end of the held bytes, dropped at delivery */
    unsigned char *field_buf; /* bytes of the field being collected; owned by the record */
    size_t field_len;        /* bytes held in field_buf */
    size_t buffer_size;      /* bytes allocated at field_buf */
    int error_status;        /* CSV_STATUS_* of the last failure; sticky */
    unsigned char opts;      /* CSV_OPT_* bits */
    unsigned char quote_byte;
    unsigned char delim_byte;
    csv_space_func space_func; /* null: space and tab */
    csv_term_func term_func;   /* null: CR and LF */
    size_t blk_size;           /* growth step of field_buf */
    csv_realloc_func realloc_func;
    csv_free_func free_func;
} csv_parser;

/* Record, options and errors. */
int csv_init(csv_parser *p, unsigned char options);
void csv_free(csv_parser *p);
int csv_error(const csv_parser *p);
const char *csv_strerror(int status);
int csv_get_opts(const csv_parser *p);
int csv_set_opts(csv_parser *p, unsigned char options);
void csv_set_delim(csv_parser *p, unsigned char c);
void csv_set_quote(csv_parser *p, unsigned char c);
int csv_get_delim(const csv_parser *p);
int csv_get_quote(const csv_parser *p);
void csv_set_space_func(csv_parser *p, csv_space_func f);
void csv_set_term_func(csv_parser *p, csv_term_func f);
void csv_set_realloc_func(csv_parser *p, csv_realloc_func f);
void csv_set_free_func(csv_parser *p, csv_free_func f);
void csv_set_blk_size(csv_parser *p, size_t size);
size_t csv_get_buffer_size(const csv_parser *p);

/* Parsing. */
size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                 csv_record_callback cb2, void *data);
int csv_fini(csv_parser *p, csv_field_callback cb1, csv_record_callback cb2, void *data);

/* Writers: one field in quoted form, into a buffer or onto a stream. */
size_t csv_write(void *dest, size_t dest_size, const void *src, size_t src_size);
int csv_fwrite(FILE *fp, const void *src, size_t src_size);
size_t csv_write2(void *dest, size_t dest_size, const void *src, size_t src_size,
                  unsigned char quote);
int csv_fwrite2(FILE *fp, const void *src, size_t src_size, unsigned char quote);

#ifdef __cplusplus
}
#endif

#endif /* FIELDWICK_H */
