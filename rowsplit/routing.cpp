#include "routing.h"

#include <cstring>

#include "decoded_input.h"
#include "feed.h"

namespace {

void fail(split_router *r, split_status s) {
    if (r->status.code != SPLIT_OK) return;
    r->status = s;
    feed_give_up();
}

// Counts a record under its value (the field's bytes up to its first NUL, with their hash) and,
// outside counts mode, makes the value's file the one the record goes to, creating the file (with
// the header as its first line) when the value is new. The value's entry, or no_entry after a
// failure.
// What every file starts with: the input's byte-order mark, if it had one, then the header line
// when one is written. Made when the first file is, once the header is known. Null when memory
// ran out.
const line_buffer *file_start(split_router *r) {
    if (!r->file_start_made) {
        const line_buffer *h = &r->record.header_line;
        line_buffer *s = &r->file_start;
        s->length = 0;
        if (r->input_bom && !line_append(s, utf8_bom, UTF8_BOM_LENGTH)) return nullptr;
        if (r->options->write_header && h->length != 0 && !line_append(s, h->data, h->length))
            return nullptr;
        r->file_start_made = 1;
    }
    return &r->file_start;
}

template <bool counting>
size_t select_value(split_router *r, const char *b, size_t value_length, uint64_t hash) {
    value_table *values = r->values;
    const size_t found = find_value(values, b, value_length, hash);
    if (found != no_entry) {
        values->values[found].count++;
        if (!counting) select_entry(r->files, found);
        return found;
    }
    split_status s = split_ok();
    if (!counting) {
        const line_buffer *start = file_start(r);
        if (start == nullptr)
            s = split_fail(SPLIT_NO_MEMORY);
        else
            s = create_file(r->files, b, value_length, start->length ? start->data : nullptr,
                            start->length);
    }
    size_t entry = no_entry;
    if (s.code == SPLIT_OK) s = add_value(values, b, value_length, hash, &entry);
    if (s.code == SPLIT_OK) return entry;
    fail(r, s);
    return no_entry;
}

template <bool counting>
void select_file(split_router *r, const void *bytes, size_t length) {
    // The value is the field up to its first NUL byte. It is looked up in place, so a value
    // already in the table costs no allocation.
    const char *b = static_cast<const char *>(bytes);
    size_t value_length = 0;
    const uint64_t hash = hash_value(b, length, &value_length);
    select_value<counting>(r, b, value_length, hash);
}

// The run's entry of a stretch's value: found or made when the value's first record of the
// stretch is taken, then remembered. no_entry after a failure.
size_t taken_entry(split_router *r, chunk_routes *s, size_t value) {
    size_t &entry = s->taken_as[value];
    if (entry != no_entry) {
        r->values->values[entry].count++;
        select_entry(r->files, entry);
    } else {
        const value_entry &v = s->values.values[value];
        entry = select_value<false>(r, v.value, v.value_length, v.value_hash);
    }
    return entry;
}

// Whether handing a stretch's lines to the file table value by value, instead of record by record,
// leaves the table exactly as the records' own order would. The values are all known, so no file
// is made or given back on the way; then what happens to one file's lines depends on that file
// alone, unless the batches together pass the table's bound, where the largest is written out.
// They cannot here: the memory of a batch at most doubles as lines are added, so even all of the
// stretch's lines added to batches that held as much again stay below it.
bool order_free(const file_table *t, const chunk_routes *s) {
    const size_t most = 3 * t->pending_memory + 2 * s->line_start + 64 * s->values.size;
    return most <= t->pending_bound;
}

// Each value's lines of the stretch, one value after another: the same calls to the file table for
// each file as record by record (write_lines_each), where order_free says that the order between
// files cannot matter.
void take_by_value(split_router *r, chunk_routes *s) {
    for (size_t v = 0; v < s->values.size; v++) {
        const size_t lines = s->group_lines[v + 1] - s->group_lines[v];
        if (lines == 0) continue;
        const size_t entry = s->taken_as[v];
        r->values->values[entry].count += lines;
        split_status st = write_lines_each(r->files, entry, s->by_value.data + s->group_bytes[v],
                                           s->line_lengths + s->group_lines[v], lines);
        if (st.code != SPLIT_OK) return fail(r, st);
    }
}

// The same calls to the file table, in the same order, as the callbacks make when they route the
// stretch's complete records one by one.
void take_record_by_record(split_router *r, chunk_routes *s) {
    const char *line = s->lines.data;
    for (size_t i = 0; i < s->route_count; i++) {
        const record_route &route = s->routes[i];
        const size_t entry = taken_entry(r, s, route.value);
        if (entry == no_entry) return;
        split_status st = write_lines(r->files, entry, line, route.length);
        if (st.code != SPLIT_OK) return fail(r, st);
        line += route.length;
    }
}

// Splitting: the stretch's complete records into their files, value by value where that leaves
// the table as record by record would.
void take_lines(split_router *r, chunk_routes *s) {
    if (s->taken_capacity < s->values.size) {
        void *grown = realloc(s->taken_as, s->values.size * sizeof(size_t));
        if (grown == nullptr) return fail(r, split_fail(SPLIT_NO_MEMORY));
        s->taken_as = static_cast<size_t *>(grown);
        s->taken_capacity = s->values.size;
    }
    bool known = true;
    for (size_t i = 0; i < s->values.size; i++) {
        const value_entry &v = s->values.values[i];
        s->taken_as[i] = find_value(r->values, v.value, v.value_length, v.value_hash);
        known = known && s->taken_as[i] != no_entry;
    }
    if (known && s->grouped && order_free(r->files, s))
        take_by_value(r, s);
    else
        take_record_by_record(r, s);
}

// Counting: the stretch's values, in the order it met them, added to the run's with their counts.
void take_counts(split_router *r, const chunk_routes *s) {
    value_table *values = r->values;
    for (size_t i = 0; i < s->values.size; i++) {
        const value_entry &v = s->values.values[i];
        size_t entry = find_value(values, v.value, v.value_length, v.value_hash);
        if (entry != no_entry) {
            values->values[entry].count += v.count;
            continue;
        }
        split_status st = add_value(values, v.value, v.value_length, v.value_hash, &entry);
        if (st.code != SPLIT_OK) return fail(r, st);
        values->values[entry].count = v.count;
    }
}

template <bool counting>
inline void route_field(split_router *r, void *field, size_t length) {
    const split_options *o = r->options;
    // Only the header's fields get here while the name is unresolved: cb2 ends the run when the
    // header record ends without a match, so a later record that merely holds the name as a value
    // never decides which field the run splits on.
    if (r->need_name_resolution && length == r->name_length &&
        memcmp(field, o->break_field_name, length) == 0) {
        r->break_field = r->record.current_field + 1;
        r->need_name_resolution = 0;
    }
    if (!counting && !store_field(&r->record, o->remove_break_field ? r->break_field : 0,
                                  o->delimiter, o->quote, field, length))
        fail(r, split_fail(SPLIT_NO_MEMORY));
    if (r->record.current_field + 1 == r->break_field && (!r->first_record || !o->write_header) &&
        r->status.code == SPLIT_OK)
        select_file<counting>(r, field, length);
    r->record.current_field++;
}

// Counting's route_field kept out of line, so that cb1_counts sets up no frame for the fields it
// passes over; splitting keeps it inline, as it runs for every field.
__attribute__((noinline)) void route_count_field(split_router *r, void *field, size_t length) {
    route_field<true>(r, field, length);
}

void write_record(split_router *r) {
    if (!finish_record_line(&r->record)) return fail(r, split_fail(SPLIT_NO_MEMORY));
    split_status s = write_line(r->files, &r->record.record_line);
    if (s.code != SPLIT_OK) fail(r, s);
}

}  // namespace

void init_router(split_router *r, const split_options *options, value_table *values,
                 file_table *files) {
    *r = split_router{};
    r->options = options;
    r->name_length = options->break_field_name ? strlen(options->break_field_name) : 0;
    r->break_field = options->break_field;
    r->need_name_resolution = options->need_name_resolution;
    r->values = values;
    r->files = files;
}

void cb1(void *field, size_t length, void *data) {
    route_field<false>(static_cast<split_router *>(data), field, length);
}

void cb1_counts(void *field, size_t length, void *data) {
    split_router *r = static_cast<split_router *>(data);
    // Most fields neither split the records nor may name the break field: counting, nothing
    // else happens to them. Here they cost no more than the test; route_field, the plain form
    // for every field, takes the rest.
    if (r->record.current_field + 1 != r->break_field && !r->need_name_resolution) {
        r->record.current_field++;
        return;
    }
    route_count_field(r, field, length);
}

void cb2(int terminator, void *data) {
    (void)terminator;
    split_router *r = static_cast<split_router *>(data);
    const split_options *o = r->options;
    const size_t fields = r->record.current_field;
    if (r->status.code != SPLIT_OK) {
    } else if (r->first_record && fields > 0) {
        if (o->write_header) {
            if (!make_header(&r->record))
                fail(r, split_fail(SPLIT_NO_MEMORY));
            else if (r->need_name_resolution)
                fail(r, split_fail(SPLIT_NAME_NOT_FOUND, 0, o->break_field_name));
        } else if (!o->just_print_counts && fields >= r->break_field) {
            write_record(r);
        }
        r->first_record = 0;
    } else if (!o->just_print_counts && fields >= r->break_field) {
        write_record(r);
    }
    reset_record(&r->record);
}

void take_routes(split_router *r, chunk_routes *s) {
    if (r->status.code != SPLIT_OK) return;
    const bool counting = r->options->just_print_counts;
    if (counting)
        take_counts(r, s);
    else
        take_lines(r, s);
    if (r->status.code != SPLIT_OK) return;
    // The record open at the stretch's end is the router's to finish.
    reset_record(&r->record);
    r->record.current_field = s->current_field;
    if (s->current_field == 0 || counting) return;
    if (!line_append(&r->record.record_line, s->lines.data + s->line_start,
                     s->lines.length - s->line_start))
        return fail(r, split_fail(SPLIT_NO_MEMORY));
    if (s->open_value != no_entry) taken_entry(r, s, s->open_value);
}

void free_router(split_router *r) {
    free_record_buffers(&r->record);
    line_release(&r->file_start);
}
