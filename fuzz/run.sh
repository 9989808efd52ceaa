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
targets="parse_split writer_roundtrip record_roundtrip parallel_split decode_stream"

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

# The targets run side by side, each on a core of its own and with its output in a log of its
# own, shown whole when it ends: one after another they took most of CI's time.
status=0
pids=()
for t in $targets; do
    mkdir -p "$work/$t" "$build/fuzz-artifacts/$t"
    cp -R "$here/corpus/$t/." "$work/$t/"
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$t/" "$work/$t" >"$work/$t.log" 2>&1 &
    pids+=($!)
done
i=0
for t in $targets; do
    if wait "${pids[$i]}"; then result=passed; else result=FAILED; status=1; fi
    echo "== fuzz_$t for ${seconds}s: $result"
    if [ "$result" = FAILED ]; then
        cat "$work/$t.log"
        echo "fuzz_$t FAILED; see $build/fuzz-artifacts/$t/" >&2
    else
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/$t.log" || true
    fi
    i=$((i + 1))
done
exit $status
