// An index from a 64-bit hash to entries of a table kept elsewhere: open addressing with linear
// probing, at most half full, only ever growing. The tables it serves (the values, the identities
// of files) say by a callable what a hash belongs to and whether an entry matches.
//
// 1. A slot holds an entry's number plus one in its low 32 bits (0: empty) and the high 32 bits of
//    the entry's hash above them, so that probing passes other entries without reading them.
// 2. Growth is the only allocation, and its failure is answered, not fatal: the index stays as it
//    was and the caller fails the run.
#ifndef ROWSPLIT_ENTRY_INDEX_H
#define ROWSPLIT_ENTRY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct entry_index {
    uint64_t *slots = nullptr;
    size_t capacity = 0;  // a power of two, or 0 before the first entry
    size_t used = 0;
};

static const size_t no_entry = static_cast<size_t>(-1);

// The final mix of the hashes, so that their low bits pick slots evenly.
inline uint64_t mix_hash(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

inline size_t slot_entry(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }

// The slot holding an entry that `matches`, or the empty slot where such an entry would go. The
// index must have room (capacity above 0).
template <class Match>
uint64_t *index_probe(const entry_index *ix, uint64_t hash, Match matches) {
    size_t mask = ix->capacity - 1;
    uint64_t tag = hash & 0xffffffff00000000ULL;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        uint64_t *slot = &ix->slots[at];
        if (*slot == 0) return slot;
        if ((*slot & 0xffffffff00000000ULL) == tag && matches(slot_entry(*slot))) return slot;
    }
}

// The entry that `matches`, or no_entry.
template <class Match>
size_t index_find(const entry_index *ix, uint64_t hash, Match matches) {
    if (ix->capacity == 0) return no_entry;
    uint64_t slot = *index_probe(ix, hash, matches);
    return slot == 0 ? no_entry : slot_entry(slot);
}

// Adds an entry under its hash; `hash_of(entry)` gives the hash of any entry already in the index,
// for moving them when it grows. False when memory ran out (the index is unchanged).
template <class HashOf>
bool index_add(entry_index *ix, size_t entry, uint64_t hash, HashOf hash_of) {
    auto never = [](size_t) { return false; };
    if (entry >= 0xffffffffu) return false;
    if ((ix->used + 1) * 2 > ix->capacity) {
        size_t grown = ix->capacity ? ix->capacity * 2 : 64;
        if (grown > static_cast<size_t>(-1) / sizeof(uint64_t)) return false;
        uint64_t *slots = static_cast<uint64_t *>(calloc(grown, sizeof(uint64_t)));
        if (slots == nullptr) return false;
        entry_index bigger;
        bigger.slots = slots;
        bigger.capacity = grown;
        bigger.used = ix->used;
        for (size_t i = 0; i < ix->capacity; i++) {
            if (ix->slots[i] != 0)
                *index_probe(&bigger, hash_of(slot_entry(ix->slots[i])), never) = ix->slots[i];
        }
        free(ix->slots);
        *ix = bigger;
    }
    *index_probe(ix, hash, never) =
        (hash & 0xffffffff00000000ULL) | static_cast<uint64_t>(entry + 1);
    ix->used++;
    return true;
}

inline void index_release(entry_index *ix) {
    free(ix->slots);
    *ix = entry_index{};
}

#endif
