/* The library used from C: the public header must compile as strict C and the operations must
 * link and behave as they do for C++ callers. Exits with a nonzero status on any mismatch. */
#include <stdio.h>
#include <string.h>

#include "fieldwick.h"

/* The counters keep rising after the arrays are full, so surplus fields or records still show up
   as a wrong count. */
struct seen {
    char fields[4][16];
    size_t lengths[4];
    int nfields;
    int records[2];
    int nrecords;
};

static void on_field(void *field, size_t length, void *data) {
    struct seen *s = (struct seen *)data;
    /* A field of 16 bytes or more is counted but not stored, leaving its length at zero for the
       later checks to catch. */
    if (s->nfields < 4 && length < sizeof s->fields[0]) {
        memcpy(s->fields[s->nfields], field, length);
        s->lengths[s->nfields] = length;
    }
    s->nfields++;
}

static void on_record(int terminator, void *data) {
    struct seen *s = (struct seen *)data;
    if (s->nrecords < 2) s->records[s->nrecords] = terminator;
    s->nrecords++;
}

static int failures = 0;

/* A mismatch is recorded without stopping, so one run reports them all. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_consumer: %s\n", what);
        failures++;
    }
}

int main(void) {
    /* Three fields in two records: a and b"c end at the carriage return, and last has no
       terminator. */
    static const char input[] = "a,\"b\"\"c\"\r\nlast";
    struct seen s;
    csv_parser p;
    unsigned char out[16];
    size_t n;

    memset(&s, 0, sizeof s);
    check(csv_init(&p, CSV_OPT_STRICT | CSV_OPT_NUL_TERMINATE) == 0, "csv_init");
    /* The size less one leaves out the literal's closing NUL. */
    n = csv_parse(&p, input, sizeof input - 1, on_field, on_record, &s);
    check(n == sizeof input - 1, "csv_parse consumed everything");
    /* This call delivers the final field and its record, with -1 as terminator, so the contents
       are checked only afterwards. */
    check(csv_fini(&p, on_field, on_record, &s) == 0, "csv_fini");
    check(csv_error(&p) == CSV_STATUS_OK, "status after csv_fini");
    csv_free(&p);

    check(s.nfields == 3, "three fields");
    check(s.lengths[0] == 1 && memcmp(s.fields[0], "a", 1) == 0, "first field");
    check(s.lengths[1] == 3 && memcmp(s.fields[1], "b\"c", 3) == 0, "second field");
    check(s.lengths[2] == 4 && memcmp(s.fields[2], "last", 4) == 0, "third field");
    check(s.nrecords == 2 && s.records[0] == '\r' && s.records[1] == -1, "record ends");

    {
        csv_counts counts = {0, 0};
        csv_init(&p, CSV_OPT_STRICT);
        n = csv_count(&p, input, sizeof input - 1, &counts);
        check(n == sizeof input - 1, "csv_count consumed everything");
        check(csv_fini_count(&p, &counts) == 0, "csv_fini_count");
        check(counts.fields == 3 && counts.records == 2, "counts");
        csv_free(&p);
    }

    memset(out, 0, sizeof out);
    n = csv_write(out, sizeof out, "b\"c", 3);
    /* Two outer quotes, b, a doubled quote and c make 6 bytes; the zero at index 6 shows that
       nothing was written beyond them. */
    check(n == 6 && memcmp(out, "\"b\"\"c\"", 6) == 0 && out[6] == 0, "csv_write");
    /* With no buffer the call still returns the length needed, again 6. */
    n = csv_write2(NULL, 0, "x'y", 3, '\'');
    check(n == 6, "csv_write2 length");
    check(strcmp(csv_strerror(CSV_STATUS_TOOBIG), "data size too large") == 0, "csv_strerror");

    return failures == 0 ? 0 : 1;
}
