#!/usr/bin/env bash
# Builds the tests of the byte classifiers (the library's tests, among them the engine-equality
# and the writers' tests, and those of rowsplit's quoting writer) with each vector unit that the
# main build does not use, and runs them: the portable scalar forms, natively, and NEON,
# cross-compiled for arm64 and run under qemu-user. Only the library and these tests are built;
# the arm64 build goes without the compression libraries, which this machine has for x86-64 only.
#
#   .ci/scanner_variants.sh [JOBS]
# BRINDLE_WERROR=ON in the environment builds them with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
werror=-DBRINDLE_WERROR=${BRINDLE_WERROR:-OFF}

# Which vector unit a build of each classifier (the library's and the C++ headers') picks, from the macros the compiler defines for
# it; "none" for the scalar forms. Each classifier must pick the same.
scanner() {  # COMPILER [FLAGS...]
    local c=$1 file picked=()
    shift
    for file in fieldwick/src/index.h fieldwick/src/bytes16.h rowsplit/line_buffer.h \
        fieldwick/include/fieldwick_classify.hpp; do
        picked+=("$("$c" "$@" -std=c++17 -dM -E -x c++ "$file" |
            sed -n 's/^#define \(FIELDWICK_SCANNER\|FIELDWICK_CLASSIFY\|ROWSPLIT_QUOTE\)_\([A-Z0-9]*\) 1$/\2/p')")
    done
    printf '%s\n' "${picked[@]}" | sed 's/^$/none/' | sort -u | paste -sd' '
}
targets=(--target fieldwick_tests --target rowsplit_line_buffer_test)

echo "== scalar scanner (-DFIELDWICK_SCALAR=ON)"
if [[ $(scanner c++ -DFIELDWICK_SCALAR=1) != none ]]; then
    echo "the scalar build picks a vector unit: $(scanner c++ -DFIELDWICK_SCALAR=1)" >&2
    exit 1
fi
cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DFIELDWICK_SCALAR=ON "$werror" >/dev/null
cmake --build build-scalar -j "$jobs" "${targets[@]}"
build-scalar/bin/fieldwick_tests --gtest_brief=1
build-scalar/bin/rowsplit_line_buffer_test --gtest_brief=1

echo "== NEON scanner (arm64, under qemu-user)"
if [[ $(scanner aarch64-linux-gnu-g++) != NEON ]]; then
    echo "the arm64 build does not pick NEON everywhere: $(scanner aarch64-linux-gnu-g++)" >&2
    exit 1
fi
cmake -S . -B build-neon -DCMAKE_BUILD_TYPE=Release "$werror" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DFIELDWICK_DECOMPRESS=OFF \
    -DBRINDLE_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build build-neon -j "$jobs" "${targets[@]}"
qemu-aarch64 -L /usr/aarch64-linux-gnu build-neon/bin/fieldwick_tests --gtest_brief=1
qemu-aarch64 -L /usr/aarch64-linux-gnu build-neon/bin/rowsplit_line_buffer_test --gtest_brief=1
