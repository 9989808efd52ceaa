// The distinct values of the break field, in the order they were first seen, with the number of
// records routed to each. An entry's number is also the number of the value's output file in the
// file table, so the two tables grow together.
//
// 1. No two entries hold equal values; entries are never removed or moved.
// 2. A value is the break field's bytes up to its first NUL byte, compared byte for byte.
#ifndef ROWSPLIT_VALUE_TABLE_H
#define ROWSPLIT_VALUE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "entry_index.h"
#include "split_status.h"

struct value_entry {
    // What a lookup reads first, side by side: for values of up to 8 bytes nothing else.
    uint64_t value_hash;  // hash of the value's bytes, for the index
    size_t value_length;  // strlen(value)
    uint64_t value_head;  // the value's first 8 bytes (zeros after its end), see value_head_of
    char *value;  // the value, NUL-terminated, owned
    unsigned long count;  // records routed to this value
};

struct value_table {
    value_entry *values = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    entry_index index;
};

// The hash of a field's value and, in *value_length, where the value ends: at the first NUL byte
// or at the end of the field, found in the same pass. FNV-1a, then a final mix for the low bits.
inline uint64_t hash_value(const char *bytes, size_t n, size_t *value_length) {
    uint64_t h = 0xcbf29ce484222325ULL;
    size_t i = 0;
    for (; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) break;
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    *value_length = i;
    return mix_hash(h);
}

// The first 8 bytes of a value of n bytes, zeros after its end, as one number.
inline uint64_t value_head_of(const char *bytes, size_t n) {
    uint64_t head = 0;
    memcpy(&head, bytes, n < 8 ? n : 8);
    return head;
}

// The entry holding the value of n bytes (n as hash_value measured it), or no_entry.
inline size_t find_value(const value_table *t, const char *bytes, size_t n, uint64_t hash) {
    const uint64_t head = value_head_of(bytes, n);
    return index_find(&t->index, hash, [&](size_t i) {
        const value_entry *e = &t->values[i];
        return e->value_hash == hash && e->value_length == n && e->value_head == head &&
               (n <= 8 || memcmp(e->value + 8, bytes + 8, n - 8) == 0);
    });
}

// Appends a value not yet in the table, with the count 1; *entry is its number.
split_status add_value(value_table *t, const char *bytes, size_t n, uint64_t hash, size_t *entry);

void free_value_table(value_table *t);

#endif
