// What a worker thread makes of one stretch of the input, for the router to take in file order:
// each record's line, quoted as it will be written, with the number of its value among the values
// the stretch met; those values in the order met, with their counts; and the record still open
// where the stretch ends. Counting, no lines are kept.
//
// 1. Nothing here touches the run's tables or files: a stretch parsed under a guess that proves
//    wrong is simply never taken.
// 2. The lines are the ones the router writes for the same records, byte for byte: the same
//    quoting writer, the same field left out.
// 3. A failed allocation leaves the stretch unusable instead of ending anything; the engine then
//    parses it again on one thread, with the router's own callbacks.
// 4. Once parsed, the complete records' lines are also laid out value by value (each value's in
//    input order), so that the router can hand each value's lines over in one go where the order
//    between values cannot matter.
#ifndef ROWSPLIT_CHUNK_ROUTES_H
#define ROWSPLIT_CHUNK_ROUTES_H

#include <cstddef>

#include "line_buffer.h"
#include "value_table.h"

// What every stretch of one run is parsed with.
struct route_settings {
    unsigned long break_field;  // 1-based
    unsigned long left_out;  // the field left out of the lines (-r), or 0
    unsigned char delimiter;
    unsigned char quote;
    int counting;  // -c: values and counts only
};

// One complete record: its value and the length of its line (line feed included).
struct record_route {
    size_t value;  // in chunk_routes::values
    size_t length;
};

struct chunk_routes {
    route_settings settings;
    size_t current_field;  // fields of the open record delivered so far
    size_t open_value;  // the open record's value once its break field came, else no_entry
    line_buffer lines;  // the complete records' lines, then the open record's line so far
    size_t line_start;  // where the open record's line starts in `lines`
    record_route *routes;  // the complete records that have the break field, in order
    size_t route_count;
    size_t route_capacity;
    value_table values;  // the values met, in the order met, with their counts
    size_t *taken_as;  // the run's number of each value, worked out while it is taken
    size_t taken_capacity;
    int failed;  // an allocation failed: not to be taken

    // Laid out by group_chunk_routes, when grouped is set: value v's lines are the bytes
    // [group_bytes[v], group_bytes[v + 1]) of by_value, their lengths the entries
    // [group_lines[v], group_lines[v + 1]) of line_lengths.
    int grouped;
    line_buffer by_value;
    size_t *group_bytes;  // values + 1 entries
    size_t *group_lines;  // values + 1 entries
    size_t *cursors;  // 2 * values: where the next line of each value goes, while laid out
    size_t group_capacity;  // values the three arrays have room for
    size_t *line_lengths;  // route_count entries
    size_t lengths_capacity;
};

// Sets up zeroed bytes as an empty stretch for the run's settings.
void start_chunk_routes(chunk_routes *s, const route_settings &settings);

// Makes the stretch empty again, keeping the memory of its lines and routes.
void clear_chunk_routes(chunk_routes *s);

void free_chunk_routes(chunk_routes *s);

// Lays the complete records' lines out by value (rule 4), once the stretch is parsed. Where memory
// is short it does not, and the router takes the records one by one.
void group_chunk_routes(chunk_routes *s);

// The parser's callbacks for a worker, with the stretch as their data.
void chunk_cb1(void *field, size_t length, void *data);
void chunk_cb2(int terminator, void *data);

#endif
