#!/usr/bin/env bash
# Compressed inputs and outputs against the pipelines users would write instead, on a generated
# file of the mixed shape, in the page cache. DuckDB is not available on this machine's package
# sources, so it is not among the peers.
#
# Usage: bench/pipelines.sh [--size MB] [--runs N] [--out DIR]
#   --size MB   size of the plain file (default 256; MB = 2^20 bytes)
#   --runs N    timed runs per command (default 5)
#   --out DIR   work folder: build, data (default build-bench at the top of the tree)
#
# Tasks (each a hyperfine table of whole-process wall times):
#   gzip:  rowtally file.gz | gzip -dc file.gz | rowtally | igzip -dc file.gz | rowtally
#   zstd:  rowtally file.zst (one frame) | zstd -dc file.zst | rowtally
#   stdin: cat file | rowtally, against rowtally file
#   BGZF and pzstd's many frames: rowtally at the default -j against -j 1
#   rowsplit -z gzip against rowsplit followed by gzip of each file (gzip -1 and default)
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=256
runs=5
out=$root/build-bench
while (($#)); do
    case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done
for n in "$size" "$runs"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
        echo "sizes and run counts are positive whole numbers, not '$n'" >&2
        exit 2
    fi
done
missing=()
for tool in hyperfine gzip igzip zstd pzstd bgzip; do
    command -v $tool >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "missing: ${missing[*]} (Debian: hyperfine gzip isal zstd tabix)" >&2
    exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

echo "building (Release) in $out ..." >&2
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6 --target rowtally rowsplit >/dev/null
bin=$out/build/bin
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"

data=$out/pipelines
mkdir -p "$data"
plain=$data/mixed_${size}M.csv
if [[ ! -f $plain ]]; then
    "$out/datagen" mixed "${size}M" >"$plain.tmp"
    mv "$plain.tmp" "$plain"
fi
[[ -f $plain.gz ]] || gzip -c "$plain" >"$plain.gz"
[[ -f $plain.zst ]] || zstd -q -c "$plain" >"$plain.zst"
[[ -f $plain.bgz ]] || bgzip -@ 6 -c "$plain" >"$plain.bgz"
[[ -f $plain.pzst ]] || pzstd -q -p 6 -c "$plain" >"$plain.pzst"
cat "$plain" "$plain".* >/dev/null  # into the page cache

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
table() {  # TITLE COMMAND...
    echo
    echo "### $1"
    shift
    hyperfine --warmup 1 --runs "$runs" --style none --export-markdown "$scratch/t.md" "$@" \
        >/dev/null
    sed "s|$data/||g; s|$bin/||g" "$scratch/t.md"
}

echo "# Pipelines: ${size} MiB of the mixed shape, $(nproc) CPUs, $runs runs"
table "gzip (one member)" \
    "$bin/rowtally $plain.gz" \
    "gzip -dc $plain.gz | $bin/rowtally" \
    "igzip -dc $plain.gz | $bin/rowtally"
table "zstd (one frame)" \
    "$bin/rowtally $plain.zst" \
    "zstd -q -dc $plain.zst | $bin/rowtally"
table "standard input" \
    "cat $plain | $bin/rowtally" \
    "$bin/rowtally $plain"
table "BGZF: default -j against -j 1" \
    "$bin/rowtally $plain.bgz" \
    "$bin/rowtally -j 1 $plain.bgz"
table "zstd of many frames (pzstd): default -j against -j 1" \
    "$bin/rowtally $plain.pzst" \
    "$bin/rowtally -j 1 $plain.pzst"
split_dir=$data/split
table "rowsplit -z gzip against a split then gzip of each file (on the 50-value key)" \
    --prepare "rm -rf $split_dir && mkdir -p $split_dir" \
    "$bin/rowsplit -z gzip -f 1 -P $split_dir/ $plain" \
    "$bin/rowsplit -f 1 -P $split_dir/ $plain && gzip -1 $split_dir/*" \
    "$bin/rowsplit -f 1 -P $split_dir/ $plain && gzip $split_dir/*"
