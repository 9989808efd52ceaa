// The options of one rowsplit run: filled once by the driver from the command line, then only
// read. What the run learns while it reads (which field a name stands for, whether the first
// record has ended) is the router's, not kept here.
#ifndef ROWSPLIT_SPLIT_OPTIONS_H
#define ROWSPLIT_SPLIT_OPTIONS_H

#include "publish/compress_sink.h"

struct split_options {
    const char *break_field_name = nullptr;  // the -f argument: a field number or a header name
    unsigned long break_field = 0;  // the field's number when given as one, else 0
    int need_name_resolution = 0;  // break_field_name is a name to look up in the header
    int write_header = 0;  // the first record is a header, copied into each file
    int just_print_counts = 0;  // counts mode: no files, only the counts per value
    int json_counts = 0;  // --json: the counts as JSON Lines
    int remove_break_field = 0;  // leave the break field out of the written lines
    int strict = 0;  // parse with strict quoting rules
    unsigned char delimiter = ',';  // field delimiter, for reading and for writing
    unsigned char quote = '"';  // quote byte, for reading and for writing
    const char *filename_prefix = "";  // put before the value in file names
    const char *filename_suffix = ".csv";  // put after the value in file names
    int no_sync = 0;  // scratch output: make no sync call of any kind
    int suffix_given = 0;  // -S was given: -z leaves the suffix alone
    compression compress = compression::none;  // -z: how the files are written
};

#endif
