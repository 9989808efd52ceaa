/* Prints every field and record of a CSV file as fieldwick reports them: a small example of
 * embedding the library in a C program.
 *
 *   print_fields FILE
 */
#include <stdio.h>
#include <string.h>

#include "fieldwick.h"

static unsigned long field_count;

static void on_field(void *field, size_t length, void *data) {
    (void)data;
    printf("  field %lu: [%.*s]\n", ++field_count, (int)length, (const char *)field);
}

static void on_record(int terminator, void *data) {
    (void)data;
    printf("record end (%s)\n", terminator == -1 ? "end of input" : "terminator");
    field_count = 0;
}

int main(int argc, char **argv) {
    char chunk[1024];
    size_t got;
    csv_parser parser;
    FILE *in;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    csv_init(&parser, 0);
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (csv_parse(&parser, chunk, got, on_field, on_record, NULL) != got) {
            fprintf(stderr, "%s: %s\n", argv[1], csv_strerror(csv_error(&parser)));
            csv_free(&parser);
            fclose(in);
            return 1;
        }
    }
    csv_fini(&parser, on_field, on_record, NULL);
    csv_free(&parser);
    fclose(in);
    return 0;
}
