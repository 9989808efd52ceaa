#!/usr/bin/env bash
# What making rowsplit's output durable costs: a split of one big file on every core, against
# dd writing the same number of bytes with conv=fdatasync, alone and beside another process that
# leaves 3 GB of dirty pages on the same file system, and with --no-sync.
#
# Usage: bench/publish.sh [--size MB] [--values N] [--runs N] [--out DIR]
#   --size MB    size of the input (default 1024; MB = 2^20 bytes)
#   --values N   distinct values of the break field (default 30)
#   --runs N     timed runs of each command, taken in turns (default 5)
#   --out DIR    work folder: the build, the input, the outputs (default build-bench at the top of
#                the tree); the outputs and the dirty writer go to the file system it is on
#
# Each run writes into an empty folder, removed after it. The dirty writer is `dd if=/dev/zero
# bs=1M count=3072` to a file of its own, started a second before the timed command and ended
# after it. Printed: the median wall time of each command, in seconds, and the ratios the
# rowsplit(1) design aims at (durable split within 1.2x of dd, at most 2x beside the writer).
# DuckDB, a peer of bench/big_file.sh, is not in Debian and not installed here: its partitioned
# split is left out.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=1024
values=30
runs=5
out=$root/build-bench
while (($#)); do
    case $1 in
    --size) size=$2; shift 2 ;;
    --values) values=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done
for n in "$size" "$values" "$runs"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
        echo "sizes, values and run counts are positive whole numbers, not '$n'" >&2
        exit 2
    fi
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake -S "$root" -B "$out/build-publish" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
    >/dev/null
cmake --build "$out/build-publish" -j "$(nproc)" --target rowsplit >/dev/null
rowsplit=$(find "$out/build-publish" -name rowsplit -type f -perm -u+x | head -n 1)
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
input=$out/publish-${size}M-v$values.csv
[[ -s $input ]] || "$out/datagen" mixed "${size}M" --values "$values" >"$input"
cat "$input" >/dev/null  # in the page cache, as the other benches read it
sync -f "$out"           # and on the disk: no run waits for the input's own pages

work=$out/publish-work
rm -rf "$work"
mkdir -p "$work"
trap 'kill "$dirty_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
dirty_pid=0

# The bytes rowsplit writes, for dd to write the same number of.
mkdir "$work/sizing"
(cd "$work/sizing" && "$rowsplit" --no-sync -h -f 1 "$input")
written=$(du -sb --apparent-size "$work/sizing" | cut -f1)
rm -rf "$work/sizing"

seconds() {  # seconds COMMAND...: wall time of one run, in an empty folder
    mkdir "$work/run"
    local start end
    start=$(date +%s.%N)
    (cd "$work/run" && "$@" >/dev/null)
    end=$(date +%s.%N)
    rm -rf "$work/run"
    echo "$end - $start" | bc
}

start_dirty_writer() {
    dd if=/dev/zero of="$work/dirty" bs=1M count=3072 status=none &
    dirty_pid=$!
    sleep 1
}

stop_dirty_writer() {
    kill "$dirty_pid" 2>/dev/null || true
    wait "$dirty_pid" 2>/dev/null || true
    dirty_pid=0
    rm -f "$work/dirty"
    sync -f "$work"  # not timed: the next run starts without the writer's pages
}

names=(split dd split_beside dd_beside no_sync)
declare -A times
for ((round = 0; round < runs; round++)); do
    times[split]+=" $(seconds "$rowsplit" -h -f 1 "$input")"
    times[dd]+=" $(seconds dd if="$input" of=copy bs=4M count="$written" iflag=count_bytes \
        conv=fdatasync status=none)"
    times[no_sync]+=" $(seconds "$rowsplit" --no-sync -h -f 1 "$input")"
    start_dirty_writer
    times[split_beside]+=" $(seconds "$rowsplit" -h -f 1 "$input")"
    stop_dirty_writer
    start_dirty_writer
    times[dd_beside]+=" $(seconds dd if="$input" of=copy bs=4M count="$written" \
        iflag=count_bytes conv=fdatasync status=none)"
    stop_dirty_writer
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A med
echo "input: $size MiB, $values values, $written bytes written; $runs runs each, $(nproc) CPUs"
for n in "${names[@]}"; do
    med[$n]=$(echo "${times[$n]}" | median)
    printf '%-14s %8.3f s   (%s)\n' "$n" "${med[$n]}" "${times[$n]# }"
done
printf 'split / dd:                    %.2f\n' "$(echo "${med[split]} / ${med[dd]}" | bc -l)"
printf 'split beside writer / alone:   %.2f\n' \
    "$(echo "${med[split_beside]} / ${med[split]}" | bc -l)"
printf 'split / split --no-sync:       %.2f\n' "$(echo "${med[split]} / ${med[no_sync]}" | bc -l)"
