// The version text of the brindle programs.
#ifndef BRINDLE_VERSION_H
#define BRINDLE_VERSION_H

#include "fieldwick.h"  // CSV_VERSION_MAJOR, CSV_VERSION_MINOR, CSV_VERSION_RELEASE

// The suite's version; the build reads this line as the project and package version.
#define SUITE_VERSION "0.9.3"

// Writes the version text for `name` on standard error and ends the program with status 0.
[[noreturn]] void print_version(const char *name);

#endif
