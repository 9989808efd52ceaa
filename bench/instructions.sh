#!/usr/bin/env bash
# Counts the instructions and the mispredicted branches that csv_parse takes for each shape of
# input, under valgrind's callgrind with its branch simulator: figures that do not move with the
# machine's load, where wall times on a shared machine wander by a factor of two and more. The
# branch simulator is far simpler than a real predictor; read its counts as a trend.
#
# Usage: bench/instructions.sh [--bytes N] [--piece N] [--data DIR] [--size MB] [--time]
#                              LIB_DIR [LIB_DIR_B]
#   LIB_DIR      a build's library folder (build/lib): its libfieldwick.a is measured;
#                with LIB_DIR_B, that build beside it and the ratio B / A
#   --bytes N    the first N bytes of each file (default 4000000)
#   --piece N    bytes handed to each csv_parse call (default 131072, the programs' read
#                block)
#   --data DIR   the generated files of compare.sh (default build-bench/data at the top of
#                the tree)
#   --size MB    which of them: those of compare.sh --size MB (default 50)
#   --time       wall time instead, in memory: MB/s, the best of 15 parses, the builds taking
#                turns for 3 rounds, the best round of each. Far steadier than whole-process
#                times, but a change of a few per cent in either direction can still come from
#                nothing more than where the compiler put the code.
# The "~cycles" column is a rough cost: instructions / 3 + 15 per mispredicted branch.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
bytes=4000000
piece=131072
size=50
data=$root/build-bench/data
timing=0
while (($#)); do
    case $1 in
    --bytes) bytes=$2; shift 2 ;;
    --piece) piece=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --time) timing=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    *) break ;;
    esac
done
if (($# < 1 || $# > 2)); then
    echo "usage: $0 [--bytes N] [--piece N] [--data DIR] [--size MB] [--time]" \
        "LIB_DIR [LIB_DIR_B]" >&2
    exit 2
fi
((timing)) || command -v valgrind >/dev/null ||
    { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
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

# DRIVER... FILE [--strict] -> the best MB/s of each driver, the drivers taking turns
best_rates() {
    local n=$(($# - 1)) file k r v best=()
    [[ ${!#} == --strict ]] && n=$((n - 1))
    local drivers_=("${@:1:n}") rest=("${@:n+1}")
    for ((r = 0; r < 3; r++)); do
        for ((k = 0; k < n; k++)); do
            v=$("${drivers_[k]}" "${rest[@]}" --piece "$piece" --time 15)
            best[k]=$(awk -v a="$v" -v b="${best[k]:-0}" 'BEGIN { print (a > b) ? a : b }')
        done
    done
    echo "${best[*]}"
}

printf '%-12s %-6s' shape mode
for ((k = 0; k < ${#drivers[@]}; k++)); do
    if ((timing)); then printf ' | %9s' MB/s; else printf ' | %12s %10s %9s' instructions mispredicts "~cycles"; fi
done
((${#drivers[@]} == 2)) && { if ((timing)); then printf ' | B/A MB/s'; else printf ' | B/A ~cycles'; fi; }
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
        if ((timing)); then
            read -r -a costs < <(best_rates "${drivers[@]}" "$work/in.csv" "${flag[@]}")
            printf ' | %9s' "${costs[@]}"
            ((${#costs[@]} == 2)) && awk -v a="${costs[0]}" -v b="${costs[1]}" 'BEGIN { printf " | %.3f", b / a }'
            echo
            continue
        fi
        for d in "${drivers[@]}"; do
            read -r i m < <(measure "$d" "$work/in.csv" --piece "$piece" "${flag[@]}")
            c=$(awk -v i="$i" -v m="$m" 'BEGIN { printf "%.0f", i / 3 + 15 * m }')
            costs+=("$c")
            printf ' | %12s %10s %9s' "$i" "$m" "$c"
        done
        ((${#costs[@]} == 2)) && awk -v a="${costs[0]}" -v b="${costs[1]}" 'BEGIN { printf " | %.3f", b / a }'
        echo
    done
done
