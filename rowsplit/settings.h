// The settings of one rowsplit run. The driver (rowsplit.cpp) owns and sets them while it reads
// the command line and the header record; the record writers and the file table only read them.
#ifndef ROWSPLIT_SETTINGS_H
#define ROWSPLIT_SETTINGS_H

#include <cstdio>

extern const char *program_name;      // invocation name, for the usage text and the hint
extern const char *break_field_name;  // the -f argument: a field number or a header name
extern unsigned long break_field;     // 1-based number of the field the records are split on
extern int need_name_resolution;      // 1 while break_field_name still has to be found
extern int write_header;              // the first record is a header, copied into every file
extern int first_record;              // 1 until the first record has ended
extern int just_print_counts;         // counts mode: no files, only the counts per value
extern int remove_break_field;        // leave the break field out of the written lines
extern int strict;                    // parse with strict quoting rules
extern unsigned char delimiter;       // field delimiter, for reading and for writing
extern unsigned char quote;           // quote byte, for reading and for writing
extern FILE *infile;                  // the input being split

#endif
