/*
 * Fills one text with the caller's program name, the suite's version and the version numbers from
 * fieldwick's header, then ends the process.
 */
#include "version.h"

#include <cstdio>
#include <cstdlib>

void print_version(const char *name) {
    // One write, so the whole text reaches standard error together.
    fprintf(stderr,
            "%s (brindle) %s\n"
            "Compiled with fieldwick version %d.%d.%d\n"
            "Copyright (C) 2026 the brindle authors.\n"
            "This is free software: you may redistribute copies of it under the terms of\n"
            "the license that comes with the brindle source distribution.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n"
            "\n"
            "Written by the brindle authors.\n",
            name, SUITE_VERSION, CSV_VERSION_MAJOR, CSV_VERSION_MINOR, CSV_VERSION_RELEASE);
    // The [[noreturn]] declaration requires that control never comes back here; exit also runs
    // atexit handlers and flushes stdio.
    exit(0);
}
