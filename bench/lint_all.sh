#!/usr/bin/env bash
# rowlint --all and --json against a plain rowlint on the same well-formed file: a script that
# asks for every spot should pay nothing for it while there is none.
#
# Usage: bench/lint_all.sh [--size MB] [--runs N] [--out DIR]
#   --size MB  size of the generated mixed file (default 1024; MB = 2^20 bytes)
#   --runs N   timed runs per command, taken in turns (default 7)
#   --out DIR  work folder: build and data (default build-bench at the top of the tree)
#
# Each command runs once untimed (page cache), then the commands take turns under hyperfine,
# one run each per round. The table gives the median wall time of the whole process and its
# ratio to plain rowlint with the same -j; the target is a ratio of at most 1.10.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=1024
runs=7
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
if ! command -v hyperfine >/dev/null; then
    echo "installing: hyperfine"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq hyperfine >/dev/null
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
echo "building (Release) in $out ..."
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6 --target rowlint >/dev/null
lint=$out/build/bin/rowlint
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
mkdir -p "$out/data"
file=$out/data/mixed-${size}M.csv
if [[ ! -s $file ]]; then
    "$out/datagen" mixed "${size}M" >"$file.tmp"
    mv "$file.tmp" "$file"
fi
[[ $("$lint" "$file") == "$file well-formed" ]] || { echo "$file is not well-formed" >&2; exit 1; }

jobs=(1 "$(nproc)")
names=() cmds=()
for j in "${jobs[@]}"; do
    for opts in "" "--all" "--json" "--all --json"; do
        names+=("-j $j${opts:+ $opts}")
        cmds+=("$lint -j $j $opts $file")
    done
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
n=${#cmds[@]}
declare -a times
for ((i = 0; i < n; i++)); do
    bash -c "exec ${cmds[i]}" >/dev/null
    times[i]=""
done
for ((r = 1; r <= runs; r++)); do
    for ((i = 0; i < n; i++)); do
        hyperfine -N --runs 1 --style none --export-json "$scratch/h.json" -- "${cmds[i]}" \
            >/dev/null 2>&1
        times[i]+=" $(sed -n 's/^ *"mean": *\([0-9.eE+-]*\).*/\1/p' "$scratch/h.json" | head -n 1)"
    done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo
echo "rowlint on $(basename "$file") ($size MiB, well-formed), $runs runs, $(nproc) CPUs"
printf '%-28s %10s %8s\n' "command" "median s" "ratio"
base=""
for ((i = 0; i < n; i++)); do
    m=$(median "${times[i]}")
    # The first of each group of four is plain rowlint at that -j.
    ((i % 4 == 0)) && base=$m
    printf '%-28s %10.3f %8.3f\n' "rowlint ${names[i]}" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN {print a / b}')"
done
