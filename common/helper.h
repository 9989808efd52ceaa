// Allocation that never returns null, the error exit and small string routines shared by the
// brindle programs. Blocks returned here belong to the caller and are released with free().
#ifndef BRINDLE_HELPER_H
#define BRINDLE_HELPER_H

#include <cstddef>

// malloc/realloc that end the program with "Out of memory" instead of returning null.
void *xmalloc(size_t size);
void *xrealloc(void *block, size_t size);

// Makes a failed operator new end the program as xmalloc does, instead of an uncaught
// std::bad_alloc that aborts it: the programs' containers then fail as their plain blocks do.
// Not for a program that catches std::bad_alloc to clean up first (rowsplit).
void end_on_failed_new(void);

// Prints msg and a line feed on standard error and ends the program with status 1 through
// exit(), so that atexit handlers run.
[[noreturn]] void err(const char *msg);

// 1 when every byte of s is a decimal digit (the empty string included), else 0.
int Is_numeric(const char *s);

char *Strdup(const char *s);
// A new block of n + 1 bytes: the n bytes of s as they are (NUL bytes included), then a NUL.
char *Strndup(const char *s, size_t n);
void Strupper(char *s);

#endif
