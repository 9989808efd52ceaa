#!/usr/bin/env bash
# Builds the fuzz targets with clang into BUILD_DIR and runs each for SECONDS seconds on a copy
# of its seed corpus (the committed corpus never grows). Exits non-zero when a target fails;
# the input that made it fail is left in BUILD_DIR/fuzz-artifacts/<target>/.
#
#   fuzz/run.sh BUILD_DIR SECONDS
# BRINDLE_WERROR=ON in the environment builds the targets with warnings as errors.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
targets="parse_split writer_roundtrip record_roundtrip decode_stream"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_FUZZ=ON -DBRINDLE_TESTS=OFF \
    -DBRINDLE_WERROR="${BRINDLE_WERROR:-OFF}"
build_targets=()
for t in $targets; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" "${build_targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for t in $targets; do
    mkdir -p "$work/$t" "$build/fuzz-artifacts/$t"
    cp -R "$here/corpus/$t/." "$work/$t/"
    echo "== fuzz_$t for ${seconds}s"
    if ! "$build/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$t/" "$work/$t"; then
        echo "fuzz_$t FAILED; see $build/fuzz-artifacts/$t/" >&2
        status=1
    fi
done
exit $status
