/*
 * Gives parsers an allocator that keeps books on its blocks: a map holds the size of each one,
 * which tells exact_realloc how much to copy when a block is resized. The log and counters are
 * globals, shared by all parsers that have the hooks installed.
 */
#include "mem_hooks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

namespace mem_hooks {

std::vector<size_t> requests;
size_t limit = SIZE_MAX;
size_t live_blocks = 0;
size_t frees = 0;

namespace {
std::map<void *, size_t> sizes;  // the size of every live block
}

// Call this with no block live: sizes is kept, and freeing an older block afterwards would wrap
// live_blocks below zero.
void reset() {
    requests.clear();
    limit = SIZE_MAX;
    live_blocks = 0;
    frees = 0;
}

// Resizing moves the data to a new block, so stale pointers into the old one are exposed. A
// refused request leaves the old block untouched, as realloc does.
void *exact_realloc(void *block, size_t size) {
    requests.push_back(size);
    if (size > limit || size == 0) return nullptr;
    void *fresh = std::malloc(size);
    if (fresh == nullptr) return nullptr;
    size_t old = 0;
    if (block != nullptr) {
        old = sizes.at(block);
        std::memcpy(fresh, block, old < size ? old : size);
        sizes.erase(block);
        std::free(block);
    } else {
        ++live_blocks;
    }
    if (size > old) std::memset(static_cast<unsigned char *>(fresh) + old, 0xAA, size - old);
    sizes[fresh] = size;
    return fresh;
}

void exact_free(void *block) {
    ++frees;
    if (block == nullptr) return;
    sizes.erase(block);
    --live_blocks;
    std::free(block);
}

void install(csv_parser *p) {
    csv_set_realloc_func(p, exact_realloc);
    csv_set_free_func(p, exact_free);
}

}  // namespace mem_hooks
