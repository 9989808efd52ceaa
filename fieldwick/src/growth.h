// Private to the library: growth of a record's field buffer.
#ifndef FIELDWICK_GROWTH_H
#define FIELDWICK_GROWTH_H

#include "fieldwick.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds blk_size bytes to field_buf through realloc_func, halving the step while the hook refuses,
// and never beyond SIZE_MAX. 0 on success; -1 with error_status set to CSV_STATUS_NOMEM (the hook
// refused even one byte) or CSV_STATUS_TOOBIG (not one byte may be added), the buffer untouched.
int csv_increase_buffer(csv_parser *p);

#ifdef __cplusplus
}
#endif

#endif
