// Allocation hooks for parser records under test. Every block is allocated with exactly the size
// asked for (so that AddressSanitizer sees any byte written or read past it), its new bytes are
// filled with 0xAA (so that a NUL the library should have stored cannot be there by chance), and
// every request is logged. A limit makes the hook refuse requests above it.
#ifndef FIELDWICK_TEST_MEM_HOOKS_H
#define FIELDWICK_TEST_MEM_HOOKS_H

#include <cstddef>
#include <vector>

#include "fieldwick.h"

namespace mem_hooks {

extern std::vector<size_t> requests;  // sizes passed to the realloc hook, in order
extern size_t limit;  // requests above this are refused (null returned)
extern size_t live_blocks;  // blocks handed out and not yet released
extern size_t frees;  // calls of the free hook

void reset();  // empty log, no limit, counters at 0
void *exact_realloc(void *block, size_t size);
void exact_free(void *block);
void install(csv_parser *p);  // both hooks on p

}  // namespace mem_hooks

#endif
