// Private to the library: which vector unit the byte classifiers use, picked once for all of
// them (the scanner in index.h, the writers' classifier in bytes16.h): SSE2 on x86-64, NEON on
// arm64, and the portable scalar forms elsewhere or when the build asks for them
// (FIELDWICK_SCALAR), so that those are built and tested on any machine too.
#ifndef FIELDWICK_SCANNER_SELECT_H
#define FIELDWICK_SCANNER_SELECT_H

#if !defined(FIELDWICK_SCALAR) && defined(__SSE2__)
#include <emmintrin.h>
#define FIELDWICK_SCANNER_SSE2 1
#elif !defined(FIELDWICK_SCALAR) && defined(__aarch64__)
#include <arm_neon.h>
#define FIELDWICK_SCANNER_NEON 1
#endif

#endif
