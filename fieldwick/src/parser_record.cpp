// The parser record: defaults, setters and getters, status texts and buffer growth.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "fieldwick.h"
#include "growth.h"

namespace {

// Indexed directly by status code, so the order of the texts must follow the status values; the
// last entry is the fallback for codes outside that range.
const char *const csv_errors[] = {
    "success",
    "error parsing data while strict checking enabled",
    "memory exhausted while increasing buffer size",
    "data size too large",
    "invalid status code",
};

// The standard allocator through a function of exactly the hook's type.
void *default_realloc(void *block, size_t size) { return std::realloc(block, size); }
void default_free(void *block) { std::free(block); }

}  // namespace

extern "C" {

// Overwrites field_buf without freeing it, so a parser that already holds a buffer goes through
// csv_free first.
int csv_init(csv_parser *p, unsigned char options) {
    if (!p) return -1;
    p->parse_state = STATE_ROW_START;
    p->field_quoted = 0;
    p->trailing_spaces = 0;
    p->field_buf = nullptr;
    p->field_len = 0;
    p->buffer_size = 0;
    p->error_status = CSV_STATUS_OK;
    p->opts = options;
    p->quote_byte = 0x22;
    p->delim_byte = 0x2C;
    p->space_func = nullptr;
    p->term_func = nullptr;
    p->blk_size = 128;
    p->realloc_func = default_realloc;
    p->free_func = default_free;
    return 0;
}

// Clearing the pointer and size makes a second call free nothing and lets the next growth start
// from an empty buffer. Options and hooks stay as set.
void csv_free(csv_parser *p) {
    if (!p) return;
    if (p->field_buf) p->free_func(p->field_buf);
    p->field_buf = nullptr;
    p->buffer_size = 0;
}

int csv_error(const csv_parser *p) { return p->error_status; }

const char *csv_strerror(int status) {
    if (status < CSV_STATUS_OK || status > CSV_STATUS_TOOBIG) return csv_errors[4];
    return csv_errors[status];
}

// Options fit an unsigned char, so -1 can't be mistaken for a real value.
int csv_get_opts(const csv_parser *p) { return p ? p->opts : -1; }

int csv_set_opts(csv_parser *p, unsigned char options) {
    if (!p) return -1;
    p->opts = options;
    return 0;
}

void csv_set_delim(csv_parser *p, unsigned char c) {
    if (p) p->delim_byte = c;
}

void csv_set_quote(csv_parser *p, unsigned char c) {
    if (p) p->quote_byte = c;
}

int csv_init_settings(csv_parser *p, const csv_settings *s) {
    if (!p || !s) return -1;
    // Must come first: csv_init resets the delimiter and quote to their defaults, as well as any
    // hooks set earlier.
    csv_init(p, s->options);
    p->delim_byte = s->delimiter;
    p->quote_byte = s->quote;
    return 0;
}

int csv_get_delim(const csv_parser *p) { return p->delim_byte; }

int csv_get_quote(const csv_parser *p) { return p->quote_byte; }

void csv_set_space_func(csv_parser *p, csv_space_func f) {
    if (p) p->space_func = f;
}

void csv_set_term_func(csv_parser *p, csv_term_func f) {
    if (p) p->term_func = f;
}

// A null hook is ignored, keeping the current one, because csv_increase_buffer calls it unchecked.
void csv_set_realloc_func(csv_parser *p, csv_realloc_func f) {
    if (p && f) p->realloc_func = f;
}

void csv_set_free_func(csv_parser *p, csv_free_func f) {
    if (p && f) p->free_func = f;
}

void csv_set_blk_size(csv_parser *p, size_t size) {
    if (p) p->blk_size = size;
}

size_t csv_get_buffer_size(const csv_parser *p) { return p ? p->buffer_size : 0; }

// Grows the buffer by blk_size bytes, or by less when memory is short. On failure the old buffer
// and its size stay as they were, and error_status tells why.
int csv_increase_buffer(csv_parser *p) {
    size_t step = p->blk_size;
    // The size never exceeds SIZE_MAX: the last step is whatever is left below it.
    if (p->buffer_size >= SIZE_MAX - step) step = SIZE_MAX - p->buffer_size;
    if (step == 0) {
        p->error_status = CSV_STATUS_TOOBIG;
        return -1;
    }
    for (;;) {
        // The result goes to a local first, so a null return doesn't lose the old block.
        void *block = p->realloc_func(p->field_buf, p->buffer_size + step);
        if (block) {
            p->field_buf = static_cast<unsigned char *>(block);
            p->buffer_size += step;
            return 0;
        }
        // Retry with half the step: from 256 bytes with a step of 128, the requests are 384, 320,
        // 288 and so on down to 257, then the call gives up.
        step /= 2;
        if (step == 0) {
            p->error_status = CSV_STATUS_NOMEM;
            return -1;
        }
    }
}

}  // extern "C"
