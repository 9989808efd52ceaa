#!/usr/bin/env bash
# One big file, every core: rowtally, rowlint and rowsplit against the multi-threaded peers
# (DuckDB and Polars, from npm, run by Node), the Rust counter and cat, on a generated mixed
# file and on one whose line feeds lie two in three inside quotes, both in the page cache.
#
# Usage: bench/big_file.sh [--size MB] [--runs N] [--out DIR] [--results DIR] [--label TEXT]
#   --size MB      size of each file (default 1024; MB = 2^20 bytes)
#   --runs N       timed runs per command, taken in turns (default 5)
#   --out DIR      work folder: builds, data, the peers' packages (default build-bench at the
#                  top of the tree)
#   --results DIR  where its section of RESULTS.md and scaling.png go (default: the work
#                  folder; pass bench/ for figures to commit)
#   --label TEXT   a line on top of the section
#
# Tasks: count rows (rowtally, rowlint, DuckDB count(*) of read_csv, Polars len(), csvcount,
# cat); a count per value of the 50-value key (rowsplit -c at -j 1 and on every core, DuckDB and
# Polars group-by); a partitioned write (rowsplit at -j 1 and on every core, DuckDB COPY ...
# PARTITION_BY; rowsplit makes its files durable before it ends, DuckDB does not). Then the
# scaling table: rowtally, rowlint, DuckDB and Polars at 1, 2, 4, 8 and all threads, on both
# files, and rowsplit counting and splitting on the mixed one. Last, the size where reading in
# chunks starts to pay, with a build that cuts every file (rowtally and rowsplit at -j 1 against
# all cores on files of 1 to 64 MiB). Each command runs once untimed (page cache), then the
# commands of one task take turns under hyperfine, one run each per round; the tables give
# medians of the whole process's wall time.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=1024
runs=5
out=$root/build-bench
results_dir=""
label=""
command_line="bench/big_file.sh${*:+ $(printf '%q ' "$@")}"
command_line=${command_line% }
while (($#)); do
    case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --results) results_dir=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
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
mkdir -p "$out"
out=$(cd "$out" && pwd)
results_dir=${results_dir:-$out}
mkdir -p "$results_dir"
command_line=${command_line//$root\//}

py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v cargo >/dev/null || missing+=(cargo)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
dpkg -s librust-csv-dev >/dev/null 2>&1 || missing+=(librust-csv-dev)
"$py" -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "building (Release) in $out ..."
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6 >/dev/null
# The same programs cutting every file into chunks, to find the size where that pays.
cmake -S "$root" -B "$out/build-always" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-DBRINDLE_PARALLEL_FROM=0 >/dev/null
cmake --build "$out/build-always" -j6 --target rowtally rowsplit >/dev/null
bin=$out/build/bin
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
rust=$("$script_dir/peers/rust/build.sh" "$out/rust")
# The peers' packages, pinned by the committed lock file, under the work folder.
npm_dir=$out/node-peers
mkdir -p "$npm_dir"
cp "$script_dir/peers/node/package.json" "$script_dir/peers/node/package-lock.json" \
    "$script_dir/peers/node/peers.mjs" "$npm_dir/"
modules=$npm_dir/node_modules
if [[ ! -d $modules/nodejs-polars || ! -d $modules/@duckdb/node-api ]]; then
    (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
peers="node $npm_dir/peers.mjs"

data=$out/data
mkdir -p "$data"
make_data() { # SHAPE MB: the file, made once and kept
    local file=$data/$1-$2M.csv
    if [[ ! -s $file ]]; then
        "$out/datagen" "$1" "$2M" >"$file.tmp"
        mv "$file.tmp" "$file"
    fi
    echo "$file"
}
mixed=$(make_data mixed "$size")
quoted=$(make_data quoted-lines "$size")
all=$(nproc)
scratch=$out/scratch
mkdir -p "$scratch"
results=$out/big_file.tsv
: >"$results"

# Commands of one group are queued with `run`, then `measure` runs each once untimed and
# then round after round, one hyperfine run per command.
q_task=() q_data=() q_tool=() q_threads=() q_file=() q_prep=() q_cmd=()
run() { # TASK DATA TOOL THREADS FILE PREPARE COMMAND
    q_task+=("$1") q_data+=("$2") q_tool+=("$3") q_threads+=("$4") q_file+=("$5")
    q_prep+=("$6") q_cmd+=("$7")
}
measure() {
    local i r n=${#q_cmd[@]} times=() median
    for ((i = 0; i < n; i++)); do
        [[ -n ${q_prep[i]} ]] && bash -c "${q_prep[i]}"
        bash -c "exec ${q_cmd[i]}" >/dev/null 2>"$scratch/err" || {
            echo "fails: ${q_cmd[i]}" >&2
            cat "$scratch/err" >&2
        }
        times[i]=""
    done
    for ((r = 1; r <= runs; r++)); do
        for ((i = 0; i < n; i++)); do
            [[ -n ${q_prep[i]} ]] && bash -c "${q_prep[i]}"
            hyperfine -N --runs 1 --style none --export-json "$scratch/h.json" -- "${q_cmd[i]}" \
                >/dev/null 2>&1 || true
            times[i]+=" $(sed -n 's/^ *"mean": *\([0-9.eE+-]*\).*/\1/p' "$scratch/h.json" |
                head -n 1)"
        done
    done
    for ((i = 0; i < n; i++)); do
        median=$(printf '%s\n' ${times[i]} | sort -g |
            awk '{ t[NR] = $1 }
                 END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }')
        printf '  %-10s %-13s %-9s %3s threads %8.3f s\n' "${q_task[i]}" "${q_data[i]}" \
            "${q_tool[i]}" "${q_threads[i]}" "$median"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${q_task[i]}" "${q_data[i]}" "${q_tool[i]}" \
            "${q_threads[i]}" "$(stat -c %s "${q_file[i]}")" "$median" "${times[i]# }" >>"$results"
    done
    q_task=() q_data=() q_tool=() q_threads=() q_file=() q_prep=() q_cmd=()
}

echo "counting rows ..."
for shape in mixed quoted; do
    F=${!shape}
    run count "$shape" rowtally "$all" "$F" "" "$bin/rowtally $F"
    run count "$shape" rowlint "$all" "$F" "" "$bin/rowlint $F"
    run count "$shape" polars "$all" "$F" "" "$peers polars count $F"
    run count "$shape" duckdb "$all" "$F" "" "$peers duckdb count $F"
    run count "$shape" rust-csv 1 "$F" "" "$rust/csvcount $F"
    run count "$shape" cat 1 "$F" "" "cat $F"
    measure
done

echo "counting per key, writing a partition per key ..."
part=$scratch/partition
clean="rm -rf $part && mkdir -p $part"
run groupby mixed "rowsplit -c" 1 "$mixed" "" "$bin/rowsplit -j 1 -c -f 1 $mixed"
run groupby mixed "rowsplit -c" "$all" "$mixed" "" "$bin/rowsplit -c -f 1 $mixed"
run groupby mixed polars "$all" "$mixed" "" "$peers polars groupby $mixed"
run groupby mixed duckdb "$all" "$mixed" "" "$peers duckdb groupby $mixed"
measure
run partition mixed rowsplit 1 "$mixed" "$clean" "$bin/rowsplit -j 1 -f 1 -h -P $part/ $mixed"
run partition mixed rowsplit "$all" "$mixed" "$clean" "$bin/rowsplit -f 1 -h -P $part/ $mixed"
run partition mixed duckdb "$all" "$mixed" "$clean" "$peers duckdb partition $mixed $part"
measure
rm -rf "$part"

echo "scaling ..."
steps=(1 2 4 8)
((all > 8)) && steps+=("$all")
for shape in mixed quoted; do
    F=${!shape}
    for t in "${steps[@]}"; do
        run scaling "$shape" rowtally "$t" "$F" "" "$bin/rowtally -j $t $F"
        run scaling "$shape" rowlint "$t" "$F" "" "$bin/rowlint -j $t $F"
        run scaling "$shape" polars "$t" "$F" "" "$peers polars count $F $t"
        run scaling "$shape" duckdb "$t" "$F" "" "$peers duckdb count $F $t"
    done
    measure
done
for t in "${steps[@]}"; do
    run scaling mixed "rowsplit -c" "$t" "$mixed" "" "$bin/rowsplit -j $t -c -f 1 $mixed"
    run scaling mixed rowsplit "$t" "$mixed" "$clean" \
        "$bin/rowsplit -j $t -f 1 -h -P $part/ $mixed"
done
measure
rm -rf "$part"

echo "where chunks start to pay ..."
for mb in 1 2 4 8 16 32 64; do
    F=$(make_data mixed "$mb")
    for tool in rowtally "rowsplit -c" rowsplit; do
        case $tool in
        rowtally) prog=rowtally opts="" prep="" ;;
        "rowsplit -c") prog=rowsplit opts="-c -f 1" prep="" ;;
        rowsplit) prog=rowsplit opts="-f 1 -h -P $part/" prep=$clean ;;
        esac
        for t in 1 "$all"; do
            run threshold "$mb MiB" "$tool" "$t" "$F" "$prep" \
                "$out/build-always/bin/$prog -j $t $opts $F"
        done
    done
done
measure
rm -rf "$part"

meta=$out/big_file_meta.tsv
{
    printf 'label\t%s\n' "$label"
    printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'command\t%s\n' "$command_line"
    printf 'tree\t%s\n' "$(git -C "$root" log -1 --format='%h %s' 2>/dev/null | cut -c1-90)"
    printf 'cpu\t%s\n' "$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
    printf 'cores\t%s\n' "$all"
    versions=$(cd "$npm_dir" && node -e '
        const l = require("./package-lock.json").packages;
        const v = (n) => n + " " + l["node_modules/" + n].version;
        console.log(["@duckdb/node-api", "nodejs-polars"].map(v).join(", "))')
    crate=$(dpkg-query -W -f '${Version}' librust-csv-dev 2>/dev/null)
    printf 'peers\t%s\n' "$versions, Node $(node --version), csv crate $crate"
} >"$meta"
"$py" "$script_dir/big_file_report.py" "$results" "$meta" "$results_dir/RESULTS.md" \
    "$results_dir/scaling.png"
echo "wrote its section of $results_dir/RESULTS.md and $results_dir/scaling.png"
