// Records what a parser reports, so that whole cases can be compared as one value: every field
// (its bytes, NULs included) and every record end in the order the callbacks came.
#ifndef FIELDWICK_TEST_PARSE_TRACE_H
#define FIELDWICK_TEST_PARSE_TRACE_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "fieldwick.h"

struct Event {
    bool is_field;
    std::string bytes;  // the field's bytes
    int value;  // the record callback's argument
    bool operator==(const Event &o) const {
        return is_field == o.is_field && bytes == o.bytes && value == o.value;
    }
};

inline Event F(const std::string &bytes) { return Event{true, bytes, 0}; }
inline Event R(int value) { return Event{false, std::string(), value}; }

// Readable form for failure messages: [bytes] with unprintable bytes as \xNN, R(v).
std::string describe(const Event &e);
void PrintTo(const Event &e, std::ostream *os);

// What the callbacks saw, plus checks that need the parser while a field is delivered.
struct Recorder {
    csv_parser *parser = nullptr;  // the record being fed; used to check where the field lives
    std::vector<Event> events;
    // Deliveries that broke a rule the caller relies on: the bytes were not inside field_buf,
    // or CSV_OPT_NUL_TERMINATE was set and the byte behind the field was not 0.
    std::vector<std::string> faults;
};

void record_field(void *field, size_t length, void *data);
void record_end(int terminator, void *data);

// Feeds `input` to `p` in pieces of the given sizes (their sum is input.size()), stopping at the
// first call that consumes less than it was given. Empty pieces are passed with a null pointer.
// Returns the total number of bytes consumed.
// `parse` is csv_parse or an engine with the same contract.
using ParseFn = size_t (*)(csv_parser *, const void *, size_t, csv_field_callback,
                           csv_record_callback, void *);
size_t feed_pieces(csv_parser *p, const std::string &input, const std::vector<size_t> &pieces,
                   Recorder &rec, ParseFn parse = csv_parse);

// Piece plans: the input whole, one byte per call, and cuts at seeded pseudo-random places
// (the same seed always gives the same cuts; empty pieces may occur and are kept on purpose).
std::vector<size_t> whole_plan(size_t n);
std::vector<size_t> byte_plan(size_t n);
std::vector<size_t> random_plan(size_t n, unsigned seed, size_t cuts);

#endif
