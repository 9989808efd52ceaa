/*
 * Adds values to the table and releases it; a new value is copied and indexed before size counts
 * it, so a failed add leaves the existing entries intact.
 */
#include "value_table.h"

#include <cstdlib>
#include <cstring>

split_status add_value(value_table *t, const char *bytes, size_t n, uint64_t hash, size_t *entry) {
    if (t->size == t->capacity) {
        // Capacity runs 16, 32, 64: the 17th value may move the array, so pointers to entries do
        // not outlast an add.
        size_t grown = t->capacity ? t->capacity * 2 : 16;
        if (grown > static_cast<size_t>(-1) / sizeof(value_entry))
            return split_fail(SPLIT_NO_MEMORY);
        void *moved = realloc(t->values, grown * sizeof(value_entry));
        if (moved == nullptr) return split_fail(SPLIT_NO_MEMORY);
        t->values = static_cast<value_entry *>(moved);
        t->capacity = grown;
    }
    char *value = static_cast<char *>(malloc(n + 1));
    if (value == nullptr) return split_fail(SPLIT_NO_MEMORY);
    if (n != 0) memcpy(value, bytes, n);
    value[n] = '\0';
    const size_t at = t->size;
    // The last step that can fail; entry `at` is not filled yet, so its hash is passed separately.
    if (!index_add(&t->index, at, hash, [t](size_t i) { return t->values[i].value_hash; })) {
        free(value);
        return split_fail(SPLIT_NO_MEMORY);
    }
    t->values[at] = value_entry{hash, n, value_head_of(value, n), value, 1};
    t->size++;
    *entry = at;
    return split_ok();
}

void free_value_table(value_table *t) {
    for (size_t i = 0; i < t->size; i++) free(t->values[i].value);
    free(t->values);
    index_release(&t->index);
    *t = value_table{};
}
