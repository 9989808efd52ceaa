/* Parses one record and checks the fields: proof that the installed header and library work. */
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
    csv_parser p;
    if (csv_init(&p, CSV_OPT_STRICT) != 0) return 1;
    if (csv_parse(&p, input, sizeof input - 1, on_field, on_record, NULL) != sizeof input - 1)
        return 1;
    if (csv_fini(&p, on_field, on_record, NULL) != 0) return 1;
    csv_free(&p);
    return (mismatch || fields != 2 || records != 1) ? 1 : 0;
}
