#!/usr/bin/env bash
# Times rowtally, rowlint and rowsplit against other CSV programs on the same generated files.
#
# Usage: bench/compare.sh [--size MB] [--runs N] [--out DIR] [--no-memory] [--memory-size MB]
#                         [--label TEXT] [--results DIR]
#   --size MB         size of each generated file (default 50; MB = 2^20 bytes)
#   --runs N          hyperfine runs per command (default 9)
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
# then under hyperfine for the median wall time of the whole process, the commands of a task
# taking turns run by run. Slow peers in counting and
# checking (Miller and csvkit, 3-50 MB/s) run on a file of the same shape a twentieth of the
# size, gawk's FPAT field splitter (1-3 MB/s) on one a fiftieth, with at most 3 runs; the tables
# mark them. A command whose first run fails is recorded as "fails" and not timed. Last, the
# library alone: parse_bench (Google Benchmark) on each shape, the median of 5 repetitions.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=50
runs=9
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
dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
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
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
    -DBRINDLE_BENCH=ON >/dev/null
cmake --build "$out/build" -j6 >/dev/null
bin=$out/build/bin
c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
c++ -O2 -std=c++17 -o "$out/scan_limit" "$script_dir/scan_limit.cpp"
rust=$("$script_dir/peers/rust/build.sh" "$out/rust")

# ---- data ---------------------------------------------------------------------------------
data=$out/data
mkdir -p "$data"
small_size=$(((size + 19) / 20))
tiny_size=$(((size + 49) / 50))
shapes=(mixed numeric wide tiny mixed-crlf prose sparse quoted-short timetable)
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

# The commands of one task on one data set are queued with `run` and measured together by
# `measure`: first one run each under GNU time (peak RSS; a failure marks the command "fails"),
# then round after round of one hyperfine run per command, so that a change in the machine's
# load during the group touches ours and the peers alike. COMMAND is plain words (hyperfine
# runs it without a shell, its output thrown away); PREPARE, bash text or empty, runs before
# each run of it and is not timed.
q_task=() q_data=() q_tool=() q_kind=() q_file=() q_runs=() q_prep=() q_cmd=() q_note=()

# run TASK DATA TOOL KIND FILE RUNS PREPARE COMMAND [NOTE]
run() {
    q_task+=("$1") q_data+=("$2") q_tool+=("$3") q_kind+=("$4") q_file+=("$5") q_runs+=("$6")
    q_prep+=("$7") q_cmd+=("$8") q_note+=("${9:-}")
}

measure() {
    local i r n=${#q_cmd[@]} rounds=0 status=() rss=() times=() bytes median note
    for ((i = 0; i < n; i++)); do
        [[ -n ${q_prep[i]} ]] && bash -c "${q_prep[i]}"
        status[i]=ok
        if ! /usr/bin/time -f '%M' -o "$scratch/rss" bash -c "exec ${q_cmd[i]}" >/dev/null \
            2>"$scratch/err"; then
            status[i]=fails
            note=$({ grep -v -i 'command exited' "$scratch/err" || true; } |
                head -n 1 | strip_paths | cut -c1-120 | tr '\t|' '  ')
            q_note[i]="${q_note[i]:+${q_note[i]}; }$note"
        fi
        rss[i]=$(tail -n 1 "$scratch/rss")
        [[ ${rss[i]} =~ ^[0-9]+$ ]] || rss[i]=0
        times[i]=""
        ((q_runs[i] > rounds)) && rounds=${q_runs[i]}
    done
    for ((r = 1; r <= rounds; r++)); do
        for ((i = 0; i < n; i++)); do
            [[ ${status[i]} == ok ]] && ((q_runs[i] >= r)) || continue
            [[ -n ${q_prep[i]} ]] && bash -c "${q_prep[i]}"
            hyperfine -N --runs 1 --style none --export-json "$scratch/h.json" -- "${q_cmd[i]}" \
                >/dev/null 2>"$scratch/hyperfine.err"
            times[i]+=" $(sed -n 's/^ *"mean": *\([0-9.eE+-]*\).*/\1/p' "$scratch/h.json" | head -n 1)"
        done
    done
    for ((i = 0; i < n; i++)); do
        bytes=$(stat -c %s "${q_file[i]}")
        median=0
        if [[ ${status[i]} == ok ]]; then
            median=$(printf '%s\n' ${times[i]} | sort -g |
                awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }')
        fi
        printf '  %-9s %-19s %-10s %s\n' "${q_task[i]}" "${q_data[i]}" "${q_tool[i]}" \
            "$(awk -v b="$bytes" -v m="$median" -v s="${status[i]}" \
                'BEGIN { if (s == "ok") printf "%8.1f MB/s", b / 1048576 / m; else print s }')"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${q_task[i]}" "${q_data[i]}" \
            "${q_tool[i]}" "${q_kind[i]}" "$bytes" "${q_runs[i]}" "$median" "${rss[i]}" \
            "${status[i]}" "${q_note[i]}" "${times[i]# }" >>"$results"
    done
    q_task=() q_data=() q_tool=() q_kind=() q_file=() q_runs=() q_prep=() q_cmd=() q_note=()
}

slow_runs=$((runs < 3 ? runs : 3))
fpat='([^,]*)|("([^"]|"")*")'
q() { printf '%q' "$1"; }

echo "counting rows and fields ..."
for name in "${shapes[@]}" "${real[@]}"; do
    F=$(make_data "$name" "$size") FS=$(make_data "$name" "$small_size")
    FT=$(make_data "$name" "$tiny_size")
    f=$(q "$F") fs=$(q "$FS") ft=$(q "$FT")
    run rowtally "$name" rowtally ours "$F" "$runs" "" "$bin/rowtally -j 1 $f"
    run rowtally "$name" rust-csv peer "$F" "$runs" "" "$rust/csvcount $f"
    run rowtally "$name" miller peer "$FS" "$slow_runs" "" \
        "mlr --icsv --implicit-csv-header --allow-ragged-csv-input --ojson count $fs"
    run rowtally "$name" gawk-fpat peer "$FT" "$slow_runs" "" \
        "gawk -v FPAT='$fpat' '{ n += NF } END { print NR, n }' $ft" \
        "counts lines, not records"
    run rowtally "$name" csvkit peer "$FS" "$slow_runs" "" "csvstat --count $fs"
    run rowtally "$name" cat base "$F" "$runs" "" "cat $f"
    run rowtally "$name" "wc -l" base "$F" "$runs" "" "wc -l $f"
    run rowtally "$name" "gawk NR" base "$F" "$runs" "" "gawk 'END { print NR }' $f"
    run rowtally "$name" "scan limit" limit "$F" "$runs" "" "$out/scan_limit $f"
    measure
done

echo "strict check ..."
for name in "${shapes[@]}" "${real[@]}"; do
    F=$(make_data "$name" "$size") FS=$(make_data "$name" "$small_size")
    f=$(q "$F") fs=$(q "$FS")
    run rowlint "$name" rowlint ours "$F" "$runs" "" "$bin/rowlint -j 1 $f"
    run rowlint "$name" rust-csv peer "$F" "$runs" "" "$rust/csvcheck $f" \
        "checks record lengths; the crate has no strict quoting"
    run rowlint "$name" csvkit peer "$FS" "$slow_runs" "" "csvclean -n $fs"
    run rowlint "$name" "scan limit" limit "$F" "$runs" "" "$out/scan_limit $f"
    measure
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
        limit="prlimit --nofile=1024: "
    fi
    label_data="mixed, $values values"
    note=${limit:+soft open-file limit 1024}
    F=$(make_data "$name" "$size")
    f=$(q "$F")
    run split "$label_data" rowsplit ours "$F" "$runs" "$clean" \
        "${limit}$bin/rowsplit -j 1 -f 1 -h -P $sd/ $f" "$note"
    run split "$label_data" rust-csv peer "$F" "$runs" "$clean" \
        "${limit}$rust/csvsplit 1 $sd $f" "$note"
    run split "$label_data" miller peer "$F" "$runs" "$clean" \
        "${limit}mlr --icsv --ocsv split -g key --prefix $sd/m $f" "$note"
    measure
    run "split -c" "$label_data" rowsplit ours "$F" "$runs" "" "$bin/rowsplit -j 1 -c -f 1 $f"
    run "split -c" "$label_data" rust-csv peer "$F" "$runs" "" "$rust/csvsplit -c 1 $f"
    run "split -c" "$label_data" miller peer "$F" "$runs" "" \
        "mlr --icsv --opprint count -g key $f"
    measure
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
            # On one thread, as it is timed here: splitting on threads also holds the chunks in
            # flight, a bound of its own that tests/parallel/limits_test.cpp checks.
            rm -rf "$split_dir" && mkdir -p "$split_dir"
            a=$(peak "$bin/rowsplit" -j 1 -f 1 -h -P "$split_dir/" "$tiny_in")
            rm -rf "$split_dir" && mkdir -p "$split_dir"
            b=$(peak "$bin/rowsplit" -j 1 -f 1 -h -P "$split_dir/" "$big_in")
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

# ---- the library alone ---------------------------------------------------------------------
echo "the library alone (parse_bench) ..."
library_json=$out/library.json
library_filter='^BM_(parse_count|parse_strict|bytewise_count|parse_count_64k|parse_none_64k|count_64k)/'
"$bin/parse_bench" --benchmark_filter="$library_filter" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_format=json >"$library_json" 2>"$scratch/parse_bench.err"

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
    "$results_dir/RESULTS.md" "$results_dir/results.png" "$library_json"
echo
echo "wrote $results_dir/RESULTS.md and $results_dir/results.png"

# ---- records: the library's reader and writer against the Rust crate's ---------------------
"$script_dir/records.sh" --size "$size" --runs "$runs" --out "$out" --results "$results_dir" \
    --built
