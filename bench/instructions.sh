#!/usr/bin/env bash
# Counts the instructions and the mispredicted branches that csv_parse takes for each shape of
# input, under valgrind's callgrind with its branch simulator: figures that do not move with the
# machine's load, where wall times on a shared machine wander by a factor of two and more. The
# branch simulator is far simpler than a real predictor; read its counts as a trend.
#
# Usage: bench/instructions.sh [--bytes N] [--data DIR] [--size MB] LIB_DIR [LIB_DIR_B]
#   LIB_DIR      a build's library folder (build/lib): its libfieldwick.a is measured;
#                with LIB_DIR_B, that build beside it and the ratio B / A
#   --bytes N    the first N bytes of each file (default 4000000)
#   --data DIR   the generated files of compare.sh (default build-bench/data at the top of
#                the tree)
#   --size MB    which of them: those of compare.sh --size MB (default 50)
# The "~cycles" column is a rough cost: instructions / 3 + 15 per mispredicted branch.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
bytes=4000000
size=50
data=$root/build-bench/data
while (($#)); do
    case $1 in
    --bytes) bytes=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    *) break ;;
    esac
done
if (($# < 1 || $# > 2)); then
    echo "usage: $0 [--bytes N] [--data DIR] [--size MB] LIB_DIR [LIB_DIR_B]" >&2
    exit 2
fi
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
[[ -d $data ]] || { echo "no data in $data: run bench/compare.sh first, or pass --data" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drivers=()
for lib in "$@"; do
    [[ -f $lib/libfieldwick.a ]] || { echo "no libfieldwick.a in $lib" >&2; exit 1; }
    d=$work/parse_file_${#drivers[@]}
    c++ -O2 -std=c++17 -I"$root/fieldwick/include" -o "$d" "$script_dir/parse_file.cpp" \
        "$lib/libfieldwick.a"
    drivers+=("$d")
done

measure() {  # DRIVER FILE [--strict] -> "instructions mispredicts"
    valgrind --tool=callgrind --branch-sim=yes --toggle-collect=csv_parse \
        --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/I *refs:/ { gsub(",", "", $NF); i = $NF }
             /Mispredicts:/ { gsub(",", "", $3); m = $3 }
             END { print i, m }'
}

printf '%-12s %-6s' shape mode
for ((k = 0; k < ${#drivers[@]}; k++)); do printf ' | %12s %10s %9s' instructions mispredicts "~cycles"; done
((${#drivers[@]} == 2)) && printf ' | B/A ~cycles'
echo
shopt -s nullglob
for file in "$data"/*-"$size"M.csv; do
    shape=$(basename "$file" -"$size"M.csv)
    [[ $shape == *-v[0-9]* ]] && continue  # the same shape with more key values
    head -c "$bytes" "$file" >"$work/in.csv"
    for mode in count strict; do
        printf '%-12s %-6s' "$shape" "$mode"
        costs=() flag=()
        [[ $mode == strict ]] && flag=(--strict)
        for d in "${drivers[@]}"; do
            read -r i m < <(measure "$d" "$work/in.csv" "${flag[@]}")
            c=$(awk -v i="$i" -v m="$m" 'BEGIN { printf "%.0f", i / 3 + 15 * m }')
            costs+=("$c")
            printf ' | %12s %10s %9s' "$i" "$m" "$c"
        done
        ((${#costs[@]} == 2)) && awk -v a="${costs[0]}" -v b="${costs[1]}" 'BEGIN { printf " | %.3f", b / a }'
        echo
    done
done
