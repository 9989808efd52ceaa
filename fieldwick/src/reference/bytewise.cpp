// The reference engine: the state machine with every byte taken on its own, built outside the
// installed library for the tests, fuzzers and benchmarks that hold csv_parse against it.
#include "bytewise.h"

#include "machine.h"

extern "C" size_t csv_parse_bytewise(csv_parser *p, const void *s, size_t len,
                                     csv_field_callback cb1, csv_record_callback cb2, void *data) {
    return fieldwick_machine::parse_plain(p, s, len, cb1, cb2, data);
}
