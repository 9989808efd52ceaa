#include "chunk_routes.h"

#include <cstdlib>
#include <new>

void start_chunk_routes(chunk_routes *s, const route_settings &settings) {
    new (&s->values) value_table();
    s->settings = settings;
    s->open_value = no_entry;
}

void clear_chunk_routes(chunk_routes *s) {
    s->current_field = 0;
    s->open_value = no_entry;
    s->lines.length = 0;
    s->line_start = 0;
    s->route_count = 0;
    free_value_table(&s->values);
    s->failed = 0;
}

void free_chunk_routes(chunk_routes *s) {
    line_release(&s->lines);
    free(s->routes);
    free_value_table(&s->values);
    free(s->taken_as);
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
    s->routes[s->route_count++] = record_route{s->open_value, s->lines.length - s->line_start};
    s->line_start = s->lines.length;
    return true;
}

}  // namespace

void chunk_cb1(void *field, size_t length, void *data) {
    chunk_routes *s = static_cast<chunk_routes *>(data);
    if (s->failed) return;
    const route_settings &o = s->settings;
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
