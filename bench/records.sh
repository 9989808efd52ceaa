#!/usr/bin/env bash
# Times fieldwick's record reader and record writer against the Rust csv crate's on the same
# generated files, and writes the table to RECORDS.md.
#
# Usage: bench/records.sh [--size MB] [--runs N] [--out DIR] [--results DIR] [--built]
#   --size MB      size of each generated file (default 50; MB = 2^20 bytes)
#   --runs N       rounds per shape (default 9)
#   --out DIR      work folder: builds, data (default build-bench at the top of the tree; the
#                  same as compare.sh's, whose files and builds it reuses)
#   --results DIR  where RECORDS.md goes (default: the work folder)
#   --built        the build in the work folder is up to date (compare.sh has just made it)
#
# Reading: bench/reader_count (fieldwick::reader with the default options on a file descriptor,
# adding up size()) against the peer csvcount (read_byte_record, adding up len()), each a whole
# process under hyperfine, one run each a round, taking turns; reader_count --trim (trimming on)
# is timed the same way for comparison, not as a peer.
# Typed sum, on the shapes with a numeric column (mixed, mixed-crlf: amount; numeric: e):
# bench/typed_sum (reader::open, get<double> by header name) against the peer csvsum (serde
# deserialising each record into a struct that names the column), whole processes as above.
# Writing: bench/record_write (fieldwick::writer, quoting as needed) against the peer csvwrite
# (the crate's Writer, quoting as needed), each reading the file into memory first and then
# timing 5 passes of writing every record to /dev/null through its library's own buffer; a
# process counts its median pass. One process each a round, taking turns. csv_fwrite_needed
# called per field on a stdio stream, and the writer quoting always, are timed the same way for
# comparison, not as peers.
# The ratio is the median of the rounds' own ratios (peer time / ours: above 1, ours is faster),
# with the lowest and highest beside it.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
size=50
runs=9
out=$root/build-bench
results_dir=""
built=0
command_line="bench/records.sh${*:+ $(printf '%q ' "$@")}"
command_line=${command_line% }
while (($#)); do
    case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --results) results_dir=$2; shift 2 ;;
    --built) built=1; shift ;;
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

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v cargo >/dev/null || missing+=(cargo)
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
dpkg -s librust-csv-dev >/dev/null 2>&1 || missing+=(librust-csv-dev)
dpkg -s librust-serde-derive-dev >/dev/null 2>&1 || missing+=(librust-serde-derive-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi

bin=$out/build/bin
if ((!built)); then
    echo "building (Release) in $out/build ..."
    cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF \
        -DBRINDLE_BENCH=ON >/dev/null
    cmake --build "$out/build" -j6 --target reader_count record_write typed_sum >/dev/null
    c++ -O2 -std=c++17 -o "$out/datagen" "$script_dir/datagen.cpp"
fi
rust=$("$script_dir/peers/rust/build.sh" "$out/rust")

data=$out/data
mkdir -p "$data"
shapes=(mixed numeric wide tiny mixed-crlf prose sparse)
for s in "${shapes[@]}"; do
    f=$data/$s-${size}M.csv
    [[ -s $f ]] || { "$out/datagen" "$s" "${size}M" >"$f.tmp" && mv "$f.tmp" "$f"; }
done

scratch=$out/records-scratch
mkdir -p "$scratch"
times=$scratch/times.tsv
: >"$times"

# One whole-process run under hyperfine: its wall time in seconds.
whole() {
    hyperfine -N --runs 1 --style none --export-json "$scratch/h.json" -- "$*" >/dev/null 2>&1
    sed -n 's/^ *"mean": *\([0-9.eE+-]*\).*/\1/p' "$scratch/h.json" | head -n 1
}
# The median of the pass times a writer process prints ("bytes seconds" a line).
passes() {
    "$@" | awk '{ print $2 }' | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

for s in "${shapes[@]}"; do
    f=$data/$s-${size}M.csv
    echo "  $s ..."
    # Warm the page cache and check that both count the same.
    a=$("$bin/reader_count" "$f" | awk '{ print $1, $2 }')
    b=$("$rust/csvcount" "$f" | awk '{ print $1, $2 }')
    [[ $a == "$b" ]] || { echo "reader_count and csvcount disagree on $s: $a / $b" >&2; exit 1; }
    column=
    case $s in mixed | mixed-crlf) column=amount ;; numeric) column=e ;; esac
    if [[ -n $column ]]; then
        a=$("$bin/typed_sum" "$f" "$column" | awk '{ print $2 }')
        b=$("$rust/csvsum" "$f" "$column" | awk '{ print $2 }')
        [[ $a == "$b" ]] || { echo "typed_sum and csvsum disagree on $s: $a / $b" >&2; exit 1; }
    fi
    for ((r = 1; r <= runs; r++)); do
        printf 'read\t%s\tours\t%s\n' "$s" "$(whole "$bin/reader_count" "$f")" >>"$times"
        printf 'read\t%s\tpeer\t%s\n' "$s" "$(whole "$rust/csvcount" "$f")" >>"$times"
        printf 'read\t%s\ttrim\t%s\n' "$s" "$(whole "$bin/reader_count" --trim "$f")" >>"$times"
        if [[ -n $column ]]; then
            printf 'sum\t%s\tours\t%s\n' "$s" "$(whole "$bin/typed_sum" "$f" "$column")" >>"$times"
            printf 'sum\t%s\tpeer\t%s\n' "$s" "$(whole "$rust/csvsum" "$f" "$column")" >>"$times"
        fi
        printf 'write\t%s\tours\t%s\n' "$s" "$(passes "$bin/record_write" "$f" 5)" >>"$times"
        printf 'write\t%s\tpeer\t%s\n' "$s" "$(passes "$rust/csvwrite" "$f" 5)" >>"$times"
        printf 'write\t%s\tc-calls\t%s\n' "$s" "$(passes "$bin/record_write" --c "$f" 5)" >>"$times"
        printf 'write\t%s\talways\t%s\n' "$s" "$(passes "$bin/record_write" --always "$f" 5)" \
            >>"$times"
    done
done

report=$results_dir/RECORDS.md
{
    echo "# Records: fieldwick::reader and fieldwick::writer against the Rust csv crate"
    echo
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- command: \`$command_line\`"
    echo "- tree: $(git -C "$root" log -1 --format='%h %s' 2>/dev/null | cut -c1-100)"
    cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
    echo "- machine: $cpu, $(nproc) cores"
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$out/build/CMakeCache.txt")
    crate=$(dpkg-query -W -f '${Version}' librust-csv-dev 2>/dev/null)
    echo "- compiler: $("$cxx" --version | head -n 1); $(rustc --version 2>/dev/null), csv crate $crate"
    echo
    python3 - "$times" "$data" "$size" <<'PY'
import collections, os, statistics, sys
times, data, size = sys.argv[1], sys.argv[2], sys.argv[3]
t = collections.defaultdict(list)
for line in open(times):
    task, shape, who, secs = line.rstrip("\n").split("\t")
    t[task, shape, who].append(float(secs))
shapes = []
for task, shape, _ in t:
    if shape not in shapes:
        shapes.append(shape)
def mbs(task, shape, who):
    mb = os.path.getsize(os.path.join(data, "%s-%sM.csv" % (shape, size))) / 2**20
    return mb / statistics.median(t[task, shape, who])
def ratio(task, shape, who="ours"):
    r = [p / o for o, p in zip(t[task, shape, who], t[task, shape, "peer"])]
    return "%.2f | %.2f - %.2f" % (statistics.median(r), min(r), max(r))
runs = len(t["read", shapes[0], "ours"])
print("Reading: whole process, %d rounds; MB/s of the file (MB = 2^20 bytes) from the median"
      % runs)
print("time. Writing: 5 passes a process, its median pass; MB/s of the input file's size.")
print("`peer / ours`: the median of the rounds' own time ratios, with their range (above 1:")
print("ours is faster). The target is 2 for each.")
print()
print("| shape | reader MB/s | read_byte_record MB/s | peer / ours | rounds' range "
      "| reader, trim MB/s | writer MB/s | Rust Writer MB/s | peer / ours | rounds' range "
      "| csv_fwrite_needed per field MB/s | writer, always quoted MB/s |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for s in shapes:
    print("| %s | %.0f | %.0f | %s | %.0f | %.0f | %.0f | %s | %.0f | %.0f |" % (
        s, mbs("read", s, "ours"), mbs("read", s, "peer"), ratio("read", s),
        mbs("read", s, "trim"),
        mbs("write", s, "ours"), mbs("write", s, "peer"), ratio("write", s),
        mbs("write", s, "c-calls"), mbs("write", s, "always")))
summed = [s for s in shapes if ("sum", s, "ours") in t]
if summed:
    print()
    print("Typed sum of one column: whole process, MB/s of the file from the median time.")
    print()
    print("| shape | get<double> MB/s | serde MB/s | peer / ours | rounds' range |")
    print("|---|---:|---:|---:|---:|")
    for s in summed:
        print("| %s | %.0f | %.0f | %s |" % (
            s, mbs("sum", s, "ours"), mbs("sum", s, "peer"), ratio("sum", s)))
PY
} >"$report"
cat "$report"
echo
echo "wrote $report"
