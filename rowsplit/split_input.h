// Reading rowsplit's input into the router. On one thread, read by read; or, for a large regular
// file, the header alone and then the rest in chunks on worker threads, which the router takes in
// file order with the same result.
#ifndef ROWSPLIT_SPLIT_INPUT_H
#define ROWSPLIT_SPLIT_INPUT_H

#include "input.h"
#include "routing.h"

// How the chunks of a run are cut, once -j is known. A split's chunks hold their quoted lines
// until they are taken, so they are smaller than a count's and fewer of them wait; and a split
// goes to chunks only from twice the size a count does.
void split_plan(input_options *input, bool counting);

// Reads the input at `fd` from its offset to its end into the router, with `parser` for what is
// read on this thread. Returns a feed_result with the details in *end, as feed_rest does:
// csv_fini has run after FEED_END (end->fini, end->status), not after a failure or a stop.
// A compressed input is read decoded; when it fails with FEED_READ_FAILED, *decode_error holds
// the CSV_DECODE_* (0 for a plain input). A UTF-8 mark at the input's start is passed over, and
// router->input_bom set before any file is made.
int read_split_input(int fd, csv_parser *parser, split_router *router, const input_options &options,
                     progress *meter, feed_ending *end, int *decode_error);

#endif
