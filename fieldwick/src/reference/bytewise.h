// The reference parse engine, for tests, fuzzers and benchmarks: it takes every byte on its own.
// csv_parse takes runs of plain field bytes in one step where it can; this engine is the
// reference it must match in every callback, result, status and buffer growth.
#ifndef FIELDWICK_BYTEWISE_H
#define FIELDWICK_BYTEWISE_H

#include "fieldwick.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t csv_parse_bytewise(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                          csv_record_callback cb2, void *data);

#ifdef __cplusplus
}
#endif

#endif
