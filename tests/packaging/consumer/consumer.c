/* Parses a record, quotes a field and meets a strict failure through the installed header and
 * library: proof that both work for a C program. Exits 1 on any mismatch. */
#include <string.h>

#include "fieldwick.h"

static int fields, records, mismatch;

static void on_field(void *bytes, size_t len, void *data) {
    static const char *const want[] = {"a", "b,c"};
    (void)data;
    if (fields > 1 || len != strlen(want[fields]) || memcmp(bytes, want[fields], len) != 0)
        mismatch = 1;
    ++fields;
}

static void on_record(int terminator, void *data) {
    (void)data;
    if (terminator != '\n') mismatch = 1;
    ++records;
}

int main(void) {
    static const char input[] = "a,\"b,c\"\n";
    static const char bad[] = "\"x\"y";
    char out[16];
    csv_parser p;
    if (csv_init(&p, CSV_OPT_STRICT) != 0) return 1;
    if (csv_parse(&p, input, sizeof input - 1, on_field, on_record, NULL) != sizeof input - 1)
        return 1;
    if (csv_fini(&p, on_field, on_record, NULL) != 0) return 1;
    if (mismatch || fields != 2 || records != 1) return 1;

    /* A byte after a closing quote stops a strict parse there. */
    if (csv_parse(&p, bad, sizeof bad - 1, NULL, NULL, NULL) != 3) return 1;
    if (csv_error(&p) != CSV_STATUS_PARSE ||
        strcmp(csv_strerror(csv_error(&p)), "error parsing data while strict checking enabled"))
        return 1;
    csv_free(&p);

    if (csv_write2(out, sizeof out, "x'y", 3, '\'') != 6 || memcmp(out, "'x''y'", 6) != 0) return 1;
    return 0;
}
