/*
 * Keeps a growing array of device and inode pairs with a hash index of positions in it; a lookup
 * hashes the pair, finds its position and returns the entry stored there.
 */
#include "file_identity.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Device 1, inode 5 and device 5, inode 1 would both give 4 by a plain xor; the multiplication
// keeps such swaps apart.
uint64_t hash_identity(dev_t device, ino_t inode) {
    const uint64_t spread = static_cast<uint64_t>(device) * 0x9e3779b97f4a7c15ULL;
    return mix_hash(spread ^ static_cast<uint64_t>(inode));
}

}  // namespace

bool add_identity(identity_index *ix, dev_t device, ino_t inode, size_t entry) {
    if (ix->size == ix->capacity) {
        size_t grown = ix->capacity ? ix->capacity * 2 : 16;
        if (grown > static_cast<size_t>(-1) / sizeof(file_identity)) return false;
        void *moved = realloc(ix->items, grown * sizeof(file_identity));
        if (moved == nullptr) return false;
        ix->items = static_cast<file_identity *>(moved);
        ix->capacity = grown;
    }
    const size_t at = ix->size;
    auto hash_of = [ix](size_t i) {
        return hash_identity(ix->items[i].device, ix->items[i].inode);
    };
    if (!index_add(&ix->index, at, hash_identity(device, inode), hash_of)) return false;
    // Stored and counted only after index_add succeeds, so a failure leaves size as it was.
    ix->items[at] = file_identity{device, inode, entry};
    ix->size++;
    return true;
}

size_t find_identity(const identity_index *ix, dev_t device, ino_t inode) {
    size_t at = index_find(&ix->index, hash_identity(device, inode), [&](size_t i) {
        return ix->items[i].device == device && ix->items[i].inode == inode;
    });
    return at == no_entry ? no_entry : ix->items[at].entry;
}

void free_identities(identity_index *ix) {
    free(ix->items);
    index_release(&ix->index);
    *ix = identity_index{};
}
