// The parser's two callbacks for rowsplit and the state they share, the router: each field is
// stored in the record's line, the break field's value picks the record's file (or, counting,
// its count), and at the end of a record the line goes to that file. The callbacks find the
// router through the parser's data pointer; a reader of its own gets a router of its own.
//
// 1. The first failure is kept in `status` and asks the feeding loop to stop; the callbacks do
//    nothing more after it, and the driver reports it once the parser has returned.
// 2. The first record is the header exactly when write_header is set: it is stored, not routed.
#ifndef ROWSPLIT_ROUTING_H
#define ROWSPLIT_ROUTING_H

#include <cstddef>

#include "chunk_routes.h"
#include "fieldwick.h"
#include "publish/file_creation.h"
#include "publish/file_table.h"
#include "record_buffers.h"
#include "split_options.h"
#include "split_status.h"
#include "value_table.h"

struct split_router {
    const split_options *options = nullptr;
    size_t name_length = 0;  // strlen(options->break_field_name)
    unsigned long break_field = 0;  // 1-based number of the field the records split on
    int need_name_resolution = 0;  // 1 while the break field's name is still looked for
    int first_record = 1;  // 1 until the first record has ended
    record_buffers record;
    value_table *values = nullptr;  // the values, shared by every router of a run
    file_table *files = nullptr;  // their files; unused in counts mode
    split_status status = split_ok();  // the first failure
    // 1: a UTF-8 byte-order mark began the input; every file then starts with one.
    int input_bom = 0;
    line_buffer file_start = {nullptr, 0, 0};  // what every file starts with: mark, header
    int file_start_made = 0;
};

void init_router(split_router *r, const split_options *options, value_table *values,
                 file_table *files);

// Field callback: stores the field and, at a record's break field, selects the value's file.
void cb1(void *field, size_t length, void *data);
// The field callback of counts mode, which stores nothing: counting needs only the break field.
void cb1_counts(void *field, size_t length, void *data);
// Record callback: stores the header, or writes the record to the file selected for it.
void cb2(int terminator, void *data);

// Takes what a worker made of a stretch of the input, the next in file order: the same values
// counted, files created and lines handed to them, in the same order, as cb1 and cb2 would have
// made of the stretch's records. The record open at its end becomes the router's, for cb1 and
// cb2 to finish. Does nothing after a failure.
void take_routes(split_router *r, chunk_routes *s);

void free_router(split_router *r);

#endif
