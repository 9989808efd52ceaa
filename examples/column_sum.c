/* Adds up the column named NAME of a CSV file (or of standard input), the name found in the
 * header line: an example of the C interface, built with pkg-config.
 *
 *   column_sum NAME [FILE]
 *   cc column_sum.c $(pkg-config --cflags --libs fieldwick) -o column_sum
 *
 * Spaces and tabs around unquoted fields are trimmed by the parser, so " 12 " counts as 12. The
 * parser delivers fields through callbacks; a small state (which record, which field, which
 * column is wanted) is all this program keeps. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fieldwick.h"

struct sum {
    const char *name; /* the column wanted */
    long column; /* its index, -1 until the header has it */
    unsigned long record, field;
    double total;
    int bad; /* a value that is not a number was met */
};

static void on_field(void *bytes, size_t len, void *data) {
    struct sum *s = data;
    /* CSV_OPT_NUL_TERMINATE puts a NUL behind every field, so the bytes are a C string. */
    const char *text = bytes;
    if (s->record == 0) {
        if (s->column < 0 && len == strlen(s->name) && memcmp(text, s->name, len) == 0)
            s->column = (long)s->field;
    } else if ((long)s->field == s->column && !s->bad) {
        char *end;
        errno = 0;
        double v = strtod(text, &end);
        if (len == 0 || end != text + len || errno == ERANGE) {
            fprintf(stderr, "record %lu: \"%s\" is not a number\n", s->record + 1, text);
            s->bad = 1;
        }
        s->total += v;
    }
    ++s->field;
}

static void on_record(int terminator, void *data) {
    struct sum *s = data;
    (void)terminator;
    ++s->record;
    s->field = 0;
}

int main(int argc, char **argv) {
    struct sum s = {NULL, -1, 0, 0, 0.0, 0};
    char chunk[65536];
    size_t n;
    csv_parser p;
    int status = 0;
    FILE *in = stdin;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s NAME [FILE]\n", argv[0]);
        return 2;
    }
    s.name = argv[1];
    if (argc == 3 && !(in = fopen(argv[2], "rb"))) {
        perror(argv[2]);
        return 1;
    }
    csv_init(&p, CSV_OPT_NUL_TERMINATE);
    /* Stop at the first failure: what csv_parse did not take is not looked at again. */
    while (status == 0 && (n = fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (csv_parse(&p, chunk, n, on_field, on_record, &s) != n) {
            fprintf(stderr, "%s\n", csv_strerror(csv_error(&p)));
            status = 1;
        }
    }
    if (status == 0 && ferror(in)) {
        perror("read");
        status = 1;
    }
    /* csv_fini delivers a last record that no line end closed; its result counts too. */
    if (status == 0 && csv_fini(&p, on_field, on_record, &s) != 0) {
        fprintf(stderr, "%s\n", csv_strerror(csv_error(&p)));
        status = 1;
    }
    csv_free(&p);
    if (in != stdin) fclose(in);
    if (status == 0 && s.column < 0) {
        fprintf(stderr, "no column named \"%s\"\n", s.name);
        status = 1;
    }
    if (status != 0 || s.bad) return 1;
    printf("%.15g\n", s.total);
    return 0;
}
