// The reference buffer writers, for tests and fuzzers: every byte decided and stored on its own.
// csv_write2 and csv_write_needed copy and look at 16 bytes a step where the destination holds
// the longest form; these are what they must match in every stored byte and every result.
#ifndef FIELDWICK_BYTEWISE_WRITERS_H
#define FIELDWICK_BYTEWISE_WRITERS_H

#include "fieldwick.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t csv_write2_bytewise(void *dest, size_t dest_size, const void *src, size_t src_size,
                           unsigned char quote);
size_t csv_write_needed_bytewise(void *dest, size_t dest_size, const void *src, size_t src_size,
                                 unsigned char delim, unsigned char quote);

#ifdef __cplusplus
}
#endif

#endif
