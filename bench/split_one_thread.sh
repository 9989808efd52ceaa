#!/usr/bin/env bash
# Only the one-thread split rows of compare.sh: rowsplit -j 1 splitting with --no-sync and
# counting with -c, against the Rust csv crate's csvsplit (and Miller where installed), on the
# 50 MB mixed file at 50 and at 5,000 values; prints each median and ours as a multiple of each
# peer.
#
# Usage: bench/split_one_thread.sh [--runs N] [--out DIR]
#   --runs N   rounds (default 9); each round runs every command of a row once, in turn, so a
#              change in the machine's load weighs on ours and the peers alike
#   --out DIR  work folder shared with compare.sh (default build-bench at the top of the tree)
#
# Needs what compare.sh installs (hyperfine, cargo, librust-csv-dev); run that once first.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
runs=9
out=$root/build-bench
while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done
mkdir -p "$out/data"
out=$(cd "$out" && pwd)

cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6 --target rowsplit >/dev/null
bin=$out/build/bin
rust=$("$script_dir/peers/rust/build.sh" "$out/rust")
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
for values in 50 5000; do
    f=$out/data/mixed-$([[ $values == 50 ]] && echo 50M || echo v5000-50M).csv
    [[ -s $f ]] || { "$out/datagen" mixed 50M --values "$values" >"$f.tmp" && mv "$f.tmp" "$f"; }
done
split_dir=$out/scratch/split-one

# row LABEL COMMAND...: each COMMAND (plain words, ours first) timed in turn for $runs rounds,
# the split folder emptied before each run; prints the medians and ours against each other.
row() {
    local label=$1 i r t
    shift
    local cmds=("$@") times=()
    for ((r = 0; r < runs; r++)); do
        for i in "${!cmds[@]}"; do
            rm -rf "$split_dir" && mkdir -p "$split_dir"
            t=$(hyperfine -N --runs 1 --style none --export-json /dev/stdout -- "${cmds[i]}" \
                2>/dev/null | sed -n 's/^ *"mean": *\([0-9.eE+-]*\).*/\1/p' | head -n 1 || true)
            times[i]+=" ${t:-fails}"
        done
    done
    local ours
    for i in "${!cmds[@]}"; do
        local median
        median=$(printf '%s\n' ${times[i]} | { grep -v fails || true; } | sort -g |
            awk '{ t[NR] = $1 } END { if (NR == 0) print "fails"; else print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }')
        ((i == 0)) && ours=$median
        printf '%-26s %-9s ms  %s\n' "$label" \
            "$(awk -v m="$median" 'BEGIN { if (m == "fails") print m; else printf "%.1f", m * 1000 }')" \
            "$(awk -v o="$ours" -v m="$median" -v i="$i" 'BEGIN {
                if (i == 0) print "ours";
                else if (m == "fails" || o == "fails") print "fails";
                else printf "%.2fx ours", m / o }') ${cmds[i]//$out\//}"
    done
    rm -rf "$split_dir"
}

for values in 50 5000; do
    f=$out/data/mixed-$([[ $values == 50 ]] && echo 50M || echo v5000-50M).csv
    limit=""
    ((values == 5000)) && limit="prlimit --nofile=1024: "
    split=("${limit}$bin/rowsplit -j 1 --no-sync -f 1 -h -P $split_dir/ $f"
        "${limit}$rust/csvsplit 1 $split_dir $f")
    count=("$bin/rowsplit -j 1 -c -f 1 $f" "$rust/csvsplit -c 1 $f")
    if command -v mlr >/dev/null; then
        split+=("${limit}mlr --icsv --ocsv split -g key --prefix $split_dir/m $f")
        count+=("mlr --icsv --opprint count -g key $f")
    fi
    row "split, $values values" "${split[@]}"
    row "split -c, $values values" "${count[@]}"
done
