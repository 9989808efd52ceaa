// Private to the library: where the fast engine's walk of plain fields stands, and how it
// delivers them (parse.cpp walks, walk_modes.h says what each mode does with the fields).
//
// 1. The walk takes its working copies from the machine when it starts and gives them back
//    when it ends (Delivery::give_back); in between the machine's copies are stale.
// 2. The buffer, its size and the option bits are read from the record at every delivery: a
//    callback may change any of them.
// 3. A delivery is the machine's, less the room test: while the room is above a block, no field
//    within a block reaches it. A delivery says false when a callback cut the room to a block
//    or less, and the walk then ends.
#ifndef FIELDWICK_WALK_STATE_H
#define FIELDWICK_WALK_STATE_H

#include <cstddef>
#include <cstdint>

#include "fieldwick.h"
#include "machine.h"

namespace fieldwick_walk {

using fieldwick_machine::Machine;
using fieldwick_machine::nul_room;

// What the walk of plain fields needs to deliver them. Reading the buffer, its size and the
// option bits from the record each time is no dearer than keeping copies, which the callbacks
// would make stale.
struct Delivery {
    csv_parser *record;
    csv_field_callback cb1;
    csv_record_callback cb2;
    void *data;
    unsigned char delim;
    int state;
    csv_counts *counts;  // the counting walk's: where its own counts go
    uint64_t fields = 0, records = 0;  // the counting walk's own counts so far

    // A callback that is not set is one that does nothing: calling it changes nothing anyone
    // sees, and spares a test a field.
    static void no_field(void *, size_t, void *) {}
    static void no_record(int, void *) {}

    Delivery(const Machine &m, unsigned char delimiter, csv_counts *c)
        : record(m.p),
          cb1(m.cb1 ? m.cb1 : no_field),
          cb2(m.cb2 ? m.cb2 : no_record),
          data(m.data),
          delim(delimiter),
          state(m.state),
          counts(c) {}

    unsigned char *buf() const { return record->field_buf; }
    // Above 64 bytes while the walk goes on.
    size_t limit() const { return record->buffer_size - nul_room(record->opts); }
    // false when the room may be at a block or less: a buffer of more than 65 bytes has more
    // than 64 bytes of room with or without the NUL.
    bool roomy() const { return record->buffer_size > 65; }

    FIELDWICK_INLINE bool deliver(size_t n) {
        unsigned char *buf = record->field_buf;
        if (record->opts & CSV_OPT_NUL_TERMINATE) buf[n] = 0;
        cb1(buf, n, data);
        return roomy();
    }
    FIELDWICK_INLINE bool end_record(unsigned char c) {
        cb2(c, data);
        return roomy();
    }

    // The delivery of a plain field of n bytes, already in the buffer without its quoting, and
    // what its stop c does. empty: the field has no byte at all, so that a terminator at the
    // start of a record is an empty line. false when a callback cut the room.
    FIELDWICK_INLINE bool field(size_t n, bool empty, unsigned char c) {
        if (c == delim) {
            state = STATE_FIELD_START;
            return deliver(n);
        }
        if (state == STATE_FIELD_START || !empty) {
            state = STATE_ROW_START;
            const bool room = deliver(n);  // the record ends whatever the room
            return end_record(c) && room;
        }
        // An empty line, or the LF of a CR LF pair.
        return !(record->opts & CSV_OPT_ALL_NEWLINES) || end_record(c);
    }

    void give_back(Machine &m) const {
        m.state = state;
        m.after_callback();  // the record as the last callback left it
        if (counts) {
            counts->fields += fields;
            counts->records += records;
        }
    }
};

// What a block's last byte tells the next block's first.
struct Carry {
    uint64_t inside = 0;  // all ones when the block ended inside quotes
    bool close = false, blank = false;  // its last byte's class
};

// Where the walk of plain fields stands: before the byte at `at`, the start of a block but
// where the walk began, taking the field at in[start].
struct Walk {
    Delivery d;
    size_t at, start;
    bool quoted;  // whether the field at in[start] opened with a quote byte
    bool pairs;  // whether a doubled pair lies in it before `at`
    Carry carry;  // what the byte before `at` tells
};

}  // namespace fieldwick_walk

#endif
