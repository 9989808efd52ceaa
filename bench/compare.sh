#!/usr/bin/env bash
# Times rowtally, rowlint and rowsplit against other CSV programs on the same generated files.
#
# Usage: bench/compare.sh [--size MB] [--runs N] [--out DIR] [--no-memory] [--memory-size MB]
#                         [--label TEXT] [--results DIR]
#   --size MB         size of each generated file (default 50; MB = 2^20 bytes)
#   --runs N          hyperfine runs per command (default 5)
#   --out DIR         work folder: builds, data, raw results (default build-bench at the top of
#                     the tree)
#   --no-memory       skip the peak-memory check of a 1 KB against a large input
#   --memory-size MB  the large input of that check (default 1024)
#   --label TEXT      a line put on top of RESULTS.md and into the chart's title
#   --results DIR     where RESULTS.md and results.png go (default: the work folder; pass
#                     bench/ for a run whose figures are to be committed)
#
# Installs with apt-get only what is missing. Builds our programs in Release, the generator and
# the Rust peers (offline, from the packaged crate sources), makes the files, then runs each
# command once under GNU time for its peak resident set (which also warms the page cache) and
# then under hyperfine for the median wall time of the whole process. Slow peers in counting and
# checking (Miller and csvkit, 3-50 MB/s) run on a file of the same shape a twentieth of the
# size, gawk's FPAT field splitter (1-3 MB/s) on one a fiftieth, with at most 3 runs; the tables
# mark them. A command whose first run fails is recorded as "fails" and not timed.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=50
runs=5
out=$root/build-bench
memory=1
memory_size=1024
label=""
results_dir=""
command_line="bench/compare.sh${*:+ $(printf '%q ' "$@")}"
command_line=${command_line% }

while (($#)); do
    case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-memory) memory=0; shift ;;
    --memory-size) memory_size=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
    --results) results_dir=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done
for n in "$size" "$runs" "$memory_size"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
        echo "sizes and run counts are positive whole numbers, not '$n'" >&2
        exit 2
    fi
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
results_dir=${results_dir:-$out}
mkdir -p "$results_dir"
# Figures may be committed: no folder of this machine goes into them.
command_line=${command_line//$root\//}
strip_paths() { sed -e "s|$out/||g" -e "s|$root/||g"; }

# ---- what the run needs --------------------------------------------------------------------
# Debian's python3 carries Debian's matplotlib; another python3 first on PATH may not.
py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3
missing=()
command -v mlr >/dev/null || missing+=(miller)
command -v gawk >/dev/null || missing+=(gawk)
command -v csvstat >/dev/null && command -v csvclean >/dev/null || missing+=(csvkit)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v cargo >/dev/null || missing+=(cargo)
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
[[ -x /usr/bin/time ]] || missing+=(time)
dpkg -s librust-csv-dev >/dev/null 2>&1 || missing+=(librust-csv-dev)
"$py" -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
    [[ -x /usr/bin/python3 ]] && py=/usr/bin/python3
fi

# ---- builds -------------------------------------------------------------------------------
echo "building (Release) in $out/build ..."
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6 >/dev/null
bin=$out/build/bin
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
rust=$("$script_dir/peers/rust/build.sh" "$out/rust")

# ---- data ---------------------------------------------------------------------------------
data=$out/data
mkdir -p "$data"
small_size=$(((size + 19) / 20))
tiny_size=$(((size + 49) / 50))
shapes=(mixed numeric wide tiny mixed-crlf prose sparse)
# Real files from Debian packages on this machine: tables that ship as data, not the samples
# of a CSV program. Each: name, file, and "tsv" where it is tab-separated.
real_candidates=(
    "distro:/usr/share/distro-info/ubuntu.csv:"
    "tz-zones:/usr/share/zoneinfo/zone1970.tab:tsv"
    "degrees:/usr/share/matplotlib/mpl-data/sample_data/percent_bachelors_degrees_women_usa.csv:"
    "stocks:/usr/share/matplotlib/mpl-data/sample_data/Stocks.csv:"
)
real=()
datasets_note="Generated (bench/datagen.cpp, fixed seeds, first column a key of 50 values):"
datasets_note+=" ${shapes[*]}. Real tables from Debian packages, repeated to size:"
for c in "${real_candidates[@]}"; do
    IFS=: read -r name path kind <<<"$c"
    if [[ -r $path ]]; then
        real+=("$name")
        datasets_note+=" $name ($(dpkg -S "$path" 2>/dev/null | cut -d: -f1 | head -n 1) ${path##*/})"
    else
        echo "note: $path not found, $name left out" >&2
    fi
done

# make NAME MB: the file for a dataset name at a size, made once and kept for the next run.
make_data() {
    local name=$1 mb=$2 file=$data/$1-$2M.csv c path kind n p k
    if [[ ! -s $file ]]; then
        case $name in
        *-v5000) "$out/datagen" "${name%-v5000}" "${mb}M" --values 5000 >"$file.tmp" ;;
        *)
            path=""
            for c in "${real_candidates[@]}"; do
                IFS=: read -r n p k <<<"$c"
                [[ $n == "$name" ]] && path=$p kind=$k
            done
            if [[ -n $path ]]; then
                "$out/datagen" --repeat "$path" "${mb}M" ${kind:+--tsv} >"$file.tmp"
            else
                "$out/datagen" "$name" "${mb}M" >"$file.tmp"
            fi
            ;;
        esac
        mv "$file.tmp" "$file"
    fi
    echo "$file"
}

echo "generating data in $data ..."
for name in "${shapes[@]}" "${real[@]}"; do
    make_data "$name" "$size" >/dev/null
    make_data "$name" "$small_size" >/dev/null
    make_data "$name" "$tiny_size" >/dev/null
done
make_data mixed-v5000 "$size" >/dev/null

# ---- measuring ----------------------------------------------------------------------------
results=$out/results.tsv
: >"$results"
scratch=$out/scratch
mkdir -p "$scratch"

# run TASK DATA TOOL KIND FILE RUNS PREPARE COMMAND [NOTE]
# COMMAND and PREPARE are bash text; PREPARE (may be empty) runs before every run.
run() {
    local task=$1 dataname=$2 tool=$3 kind=$4 file=$5 n=$6 prepare=$7 cmd=$8 note=${9:-}
    local bytes rss status=ok median=0
    bytes=$(stat -c %s "$file")
    printf '  %-9s %-19s %-10s ' "$task" "$dataname" "$tool"
    [[ -n $prepare ]] && bash -c "$prepare"
    if ! /usr/bin/time -f '%M' -o "$scratch/rss" bash -c "$cmd" >/dev/null 2>"$scratch/err"; then
        status=fails
        note="${note:+$note; }$({ grep -v -i 'command exited' "$scratch/err" || true; } |
            head -n 1 | strip_paths | cut -c1-120 | tr '\t|' '  ')"
    fi
    rss=$(tail -n 1 "$scratch/rss")
    [[ $rss =~ ^[0-9]+$ ]] || rss=0
    if [[ $status == ok ]]; then
        hyperfine --shell=bash --runs "$n" --style none --export-json "$scratch/h.json" \
            ${prepare:+--prepare "$prepare"} -- "$cmd" >/dev/null 2>"$scratch/hyperfine.err"
        median=$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
            "$scratch/h.json")
    fi
    printf '%s\n' "$(awk -v b="$bytes" -v m="$median" -v s="$status" \
        'BEGIN { if (s == "ok") printf "%8.1f MB/s", b / 1048576 / m; else print s }')"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$task" "$dataname" "$tool" "$kind" \
        "$bytes" "$n" "$median" "$rss" "$status" "$note" >>"$results"
}

slow_runs=$((runs < 3 ? runs : 3))
fpat='([^,]*)|("([^"]|"")*")'
q() { printf '%q' "$1"; }

echo "counting rows and fields ..."
for name in "${shapes[@]}" "${real[@]}"; do
    f=$(q "$(make_data "$name" "$size")")
    fs=$(q "$(make_data "$name" "$small_size")")
    run rowtally "$name" rowtally ours "$f" "$runs" "" "$bin/rowtally $f"
    run rowtally "$name" rust-csv peer "$f" "$runs" "" "$rust/csvcount $f"
    run rowtally "$name" miller peer "$fs" "$slow_runs" "" \
        "mlr --icsv --implicit-csv-header --allow-ragged-csv-input --ojson count $fs"
    ft=$(q "$(make_data "$name" "$tiny_size")")
    run rowtally "$name" gawk-fpat peer "$ft" "$slow_runs" "" \
        "gawk -v FPAT='$fpat' '{ n += NF } END { print NR, n }' $ft" \
        "counts lines, not records"
    run rowtally "$name" csvkit peer "$fs" "$slow_runs" "" "csvstat --count $fs"
    run rowtally "$name" cat base "$f" "$runs" "" "cat $f >/dev/null"
    run rowtally "$name" "wc -l" base "$f" "$runs" "" "wc -l $f"
    run rowtally "$name" "gawk NR" base "$f" "$runs" "" "gawk 'END { print NR }' $f"
done

echo "strict check ..."
for name in "${shapes[@]}" "${real[@]}"; do
    f=$(q "$(make_data "$name" "$size")")
    fs=$(q "$(make_data "$name" "$small_size")")
    run rowlint "$name" rowlint ours "$f" "$runs" "" "$bin/rowlint $f"
    run rowlint "$name" rust-csv peer "$f" "$runs" "" "$rust/csvcheck $f" \
        "checks record lengths; the crate has no strict quoting"
    run rowlint "$name" csvkit peer "$fs" "$slow_runs" "" "csvclean -n $fs"
done

echo "splitting ..."
split_dir=$scratch/split
clean="rm -rf $(q "$split_dir") && mkdir -p $(q "$split_dir")"
sd=$(q "$split_dir")
for values in 50 5000; do
    if ((values == 50)); then
        name=mixed
        limit=""
    else
        name=mixed-v5000
        limit="ulimit -Sn 1024; "
    fi
    label_data="mixed, $values values"
    note=${limit:+soft open-file limit 1024}
    f=$(q "$(make_data "$name" "$size")")
    run split "$label_data" rowsplit ours "$f" "$runs" "$clean" \
        "${limit}$bin/rowsplit -f 1 -h -P $sd/ $f" "$note"
    run split "$label_data" rust-csv peer "$f" "$runs" "$clean" \
        "${limit}$rust/csvsplit 1 $sd $f" "$note"
    run split "$label_data" miller peer "$f" "$runs" "$clean" \
        "${limit}mlr --icsv --ocsv split -g key --prefix $sd/m $f" "$note"
    run "split -c" "$label_data" rowsplit ours "$f" "$runs" "" "$bin/rowsplit -c -f 1 $f"
    run "split -c" "$label_data" rust-csv peer "$f" "$runs" "" "$rust/csvsplit -c 1 $f"
    run "split -c" "$label_data" miller peer "$f" "$runs" "" \
        "mlr --icsv --opprint count -g key $f"
done
rm -rf "$split_dir"

# ---- memory: 1 KB against a large input ----------------------------------------------------
memory_tsv=-
if ((memory)); then
    echo "peak memory, 1 KB against $memory_size MB ..."
    memory_tsv=$out/memory.tsv
    : >"$memory_tsv"
    tiny_in=$data/mixed-1K.csv
    "$out/datagen" mixed 1K >"$tiny_in"
    big_in=$(make_data mixed "$memory_size")
    peak() { # COMMAND...: peak RSS in KB of one run
        /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >/dev/null
        tail -n 1 "$scratch/rss"
    }
    for prog in rowtally rowlint rowsplit; do
        if [[ $prog == rowsplit ]]; then
            rm -rf "$split_dir" && mkdir -p "$split_dir"
            a=$(peak "$bin/rowsplit" -f 1 -h -P "$split_dir/" "$tiny_in")
            rm -rf "$split_dir" && mkdir -p "$split_dir"
            b=$(peak "$bin/rowsplit" -f 1 -h -P "$split_dir/" "$big_in")
            rm -rf "$split_dir"
        else
            a=$(peak "$bin/$prog" "$tiny_in")
            b=$(peak "$bin/$prog" "$big_in")
        fi
        printf '  %-9s %8s KB %8s KB\n' "$prog" "$a" "$b"
        printf '%s\t%s\t%s\t%s\n' "$prog" "$a" "$b" "$(stat -c %s "$big_in")" >>"$memory_tsv"
    done
    # The large file is not kept: it is the one input here worth a gigabyte of disk.
    rm -f "$big_in"
fi

# ---- report -------------------------------------------------------------------------------
meta=$out/meta.tsv
{
    printf 'label\t%s\n' "$label"
    printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'command\t%s\n' "$command_line"
    printf 'tree\t%s\n' "$(git -C "$root" log -1 --format='%h %s' 2>/dev/null | cut -c1-100)"
    printf 'cpu\t%s\n' "$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
    printf 'cores\t%s\n' "$(nproc)"
    printf 'kernel\t%s\n' "$(uname -r)"
    printf 'compiler\t%s\n' "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$out/build/CMakeCache.txt" |
        xargs -r -I{} sh -c '{} --version | head -n 1')"
    printf 'rustc\t%s\n' "$(rustc --version 2>/dev/null)"
    printf 'csv_crate\t%s\n' "$(dpkg-query -W -f '${Version}' librust-csv-dev 2>/dev/null)"
    printf 'peers\t%s\n' "Miller $(mlr --version | awk '{print $2}'), $(gawk --version | head -n 1 | cut -d, -f1), csvkit $(dpkg-query -W -f '${Version}' csvkit 2>/dev/null), hyperfine $(hyperfine --version | awk '{print $2}')"
    printf 'datasets\t%s\n' "$datasets_note"
} >"$meta"
echo
"$py" "$script_dir/report.py" "$results" "$memory_tsv" "$meta" \
    "$results_dir/RESULTS.md" "$results_dir/results.png"
echo
echo "wrote $results_dir/RESULTS.md and $results_dir/results.png"
