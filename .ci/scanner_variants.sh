#!/usr/bin/env bash
# Builds the library's tests (among them the engine-equality test) with each scanner that the
# main build does not use, and runs them: the portable scalar loop, natively, and NEON,
# cross-compiled for arm64 and run under qemu-user. Only the library and its tests are built; the
# arm64 build goes without the compression libraries, which this machine has for x86-64 only.
#
#   .ci/scanner_variants.sh [JOBS]
# BRINDLE_WERROR=ON in the environment builds them with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
werror=-DBRINDLE_WERROR=${BRINDLE_WERROR:-OFF}

# Which scanner a build of index.h picks, from the macros the compiler defines for it.
scanner() {  # COMPILER [FLAGS...]
    local c=$1
    shift
    "$c" "$@" -std=c++17 -dM -E -x c++ fieldwick/src/index.h |
        sed -n 's/^#define FIELDWICK_SCANNER_\([A-Z0-9]*\) 1$/\1/p'
}

echo "== scalar scanner (-DFIELDWICK_SCALAR=ON)"
if [[ -n $(scanner c++ -DFIELDWICK_SCALAR=1) ]]; then
    echo "the scalar build picks a vector scanner" >&2
    exit 1
fi
cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DFIELDWICK_SCALAR=ON "$werror" >/dev/null
cmake --build build-scalar -j "$jobs" --target fieldwick_tests
build-scalar/bin/fieldwick_tests --gtest_brief=1

echo "== NEON scanner (arm64, under qemu-user)"
if [[ $(scanner aarch64-linux-gnu-g++) != NEON ]]; then
    echo "the arm64 build does not pick NEON" >&2
    exit 1
fi
cmake -S . -B build-neon -DCMAKE_BUILD_TYPE=Release "$werror" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DFIELDWICK_DECOMPRESS=OFF \
    -DBRINDLE_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build build-neon -j "$jobs" --target fieldwick_tests
qemu-aarch64 -L /usr/aarch64-linux-gnu build-neon/bin/fieldwick_tests --gtest_brief=1
