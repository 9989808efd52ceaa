/*
 * Collects the routes of one stretch of records: the field callback appends output fields to one
 * growing line buffer and notes the break field's value, and the record callback closes the line
 * and stores which value it belongs to and how long it is. Grouping then copies the finished lines
 * so that those of one value lie together, still in input order. A failure makes both callbacks
 * return at once until the state is cleared.
 */
#include "chunk_routes.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Sets only the value table, settings and open value. The other pointers, lengths and capacities
// must already be zero or valid, since later calls hand them to realloc.
void start_chunk_routes(chunk_routes *s, const route_settings &settings) {
    new (&s->values) value_table();
    s->settings = settings;
    s->open_value = no_entry;
}

// Keeps the settings and the line and route buffers with their capacities, so the next stretch can
// reuse them.
void clear_chunk_routes(chunk_routes *s) {
    s->current_field = 0;
    s->open_value = no_entry;
    s->lines.length = 0;
    s->line_start = 0;
    s->route_count = 0;
    free_value_table(&s->values);
    s->failed = 0;
    s->grouped = 0;
}

void free_chunk_routes(chunk_routes *s) {
    line_release(&s->lines);
    free(s->routes);
    free_value_table(&s->values);
    free(s->taken_as);
    line_release(&s->by_value);
    free(s->group_bytes);
    free(s->group_lines);
    free(s->cursors);
    free(s->line_lengths);
}

namespace {

// The value of the open record's break field: counted, and added when the stretch has not met it
// before.
bool note_value(chunk_routes *s, const void *field, size_t length) {
    const char *b = static_cast<const char *>(field);
    size_t value_length = 0;
    const uint64_t hash = hash_value(b, length, &value_length);
    size_t found = find_value(&s->values, b, value_length, hash);
    if (found != no_entry) {
        s->values.values[found].count++;
    } else if (add_value(&s->values, b, value_length, hash, &found).code != SPLIT_OK) {
        return false;
    }
    s->open_value = found;
    return true;
}

bool add_route(chunk_routes *s) {
    if (s->route_count == s->route_capacity) {
        size_t grown = s->route_capacity ? 2 * s->route_capacity : 1024;
        void *moved = realloc(s->routes, grown * sizeof(record_route));
        if (moved == nullptr) return false;
        s->routes = static_cast<record_route *>(moved);
        s->route_capacity = grown;
    }
    // The newline is already in the buffer, so the length includes it. Route lengths therefore add
    // up to line_start.
    s->routes[s->route_count++] = record_route{s->open_value, s->lines.length - s->line_start};
    s->line_start = s->lines.length;
    return true;
}

// Gives an array of size_t room for n entries, its old entries kept or not; false when memory ran
// out (the array is then as it was).
bool room_for(size_t **array, size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(size_t)) return false;
    void *grown = realloc(*array, n * sizeof(size_t));
    if (grown == nullptr) return false;
    *array = static_cast<size_t *>(grown);
    return true;
}

}  // namespace

// A counting sort by value index. On running out of memory it returns with grouped still 0 and
// leaves failed alone; the ungrouped lines and routes stay intact.
void group_chunk_routes(chunk_routes *s) {
    s->grouped = 0;
    if (s->settings.counting || s->failed || s->route_count == 0) return;
    const size_t values = s->values.size;
    if (s->group_capacity < values + 1) {
        if (!room_for(&s->group_bytes, values + 1) || !room_for(&s->group_lines, values + 1) ||
            !room_for(&s->cursors, 2 * (values + 1)))
            return;
        s->group_capacity = values + 1;
    }
    if (s->lengths_capacity < s->route_count) {
        if (!room_for(&s->line_lengths, s->route_count)) return;
        s->lengths_capacity = s->route_count;
    }
    s->by_value.length = 0;
    if (!line_reserve(&s->by_value, s->line_start)) return;
    // Totals go one slot up so that the running sums become start positions. Lines of 5, 3 and 4
    // bytes for values 1, 0 and 1 give group_bytes 0, 3, 12 and group_lines 0, 1, 3; line_lengths
    // ends as 3, 5, 4.
    for (size_t v = 0; v <= values; v++) s->group_bytes[v] = s->group_lines[v] = 0;
    for (size_t i = 0; i < s->route_count; i++) {
        s->group_bytes[s->routes[i].value + 1] += s->routes[i].length;
        s->group_lines[s->routes[i].value + 1]++;
    }
    for (size_t v = 0; v < values; v++) {
        s->group_bytes[v + 1] += s->group_bytes[v];
        s->group_lines[v + 1] += s->group_lines[v];
        // Cursors are copies that advance while lines are placed, leaving the group boundaries
        // unchanged.
        s->cursors[2 * v] = s->group_bytes[v];
        s->cursors[2 * v + 1] = s->group_lines[v];
    }
    const char *line = s->lines.data;
    for (size_t i = 0; i < s->route_count; i++) {
        const record_route &r = s->routes[i];
        memcpy(s->by_value.data + s->cursors[2 * r.value], line, r.length);
        s->cursors[2 * r.value] += r.length;
        s->line_lengths[s->cursors[2 * r.value + 1]++] = r.length;
        line += r.length;
    }
    s->by_value.length = s->line_start;
    s->grouped = 1;
}

void chunk_cb1(void *field, size_t length, void *data) {
    chunk_routes *s = static_cast<chunk_routes *>(data);
    if (s->failed) return;
    const route_settings &o = s->settings;
    // Fields count from 1, so a left_out of 0 drops none.
    const size_t number = ++s->current_field;
    if (!o.counting && number != o.left_out &&
        !line_append_field(&s->lines, s->lines.length != s->line_start, o.delimiter, field, length,
                           o.quote))
        s->failed = 1;
    if (number == o.break_field && !note_value(s, field, length)) s->failed = 1;
}

void chunk_cb2(int terminator, void *data) {
    (void)terminator;
    chunk_routes *s = static_cast<chunk_routes *>(data);
    if (s->failed) return;
    if (!s->settings.counting) {
        // A record that never reached its break field is dropped, as the router drops it.
        if (s->open_value == no_entry)
            s->lines.length = s->line_start;
        else if (!line_append_byte(&s->lines, '\n') || !add_route(s))
            s->failed = 1;
    }
    s->current_field = 0;
    s->open_value = no_entry;
}
