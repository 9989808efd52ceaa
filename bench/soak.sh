#!/usr/bin/env bash
# Soak run: large generated inputs piped through the programs, peak memory against a 1 MB run.
#
# Usage: bench/soak.sh [--build DIR] [--size SIZE] [--split-size SIZE] [--values N]
#   --build DIR        a build folder with bin/rowtally, bin/rowlint, bin/rowsplit (default: a
#                      Release build made in build-bench/build at the top of the tree)
#   --size SIZE        input of rowtally and rowlint (default 10G; K, M, G suffixes)
#   --split-size SIZE  input of rowsplit (default 2G)
#   --values N         distinct values of the split field (default 1000)
#
# Not a test: it takes minutes. The input never touches the disk: datagen writes it to a pipe,
# so the programs read standard input the whole way. rowsplit's output goes to a temporary
# folder that is removed at the end. Each program's peak resident set (GNU time) must stay
# within 4 MB of its peak on 1 MB of the same kind of data; exit status 1 when one does not.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$script_dir/.." && pwd)
build=""
size=10G
split_size=2G
values=1000
limit_kb=4096
while (($#)); do
    case $1 in
    --build) build=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --split-size) split_size=$2; shift 2 ;;
    --values) values=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done
if [[ ! -x /usr/bin/time ]]; then
    echo "installing GNU time"
    apt-get update -qq && apt-get install -y -qq time >/dev/null
fi

work=$root/build-bench
mkdir -p "$work"
if [[ -z $build ]]; then
    build=$work/build
    echo "building (Release) in $build ..."
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
    cmake --build "$build" -j6 >/dev/null
fi
bin=$(cd "$build" && pwd)/bin
gen=$work/datagen
c++ -O2 -std=c++17 -o "$gen" "$script_dir/datagen.cpp"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-soak-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

bytes_of() { # SIZE with suffix to bytes
    local n=${1%[KkMmGg]} mult=1
    case $1 in
    *[Kk]) mult=1024 ;;
    *[Mm]) mult=1048576 ;;
    *[Gg]) mult=1073741824 ;;
    esac
    echo $((n * mult))
}

# feed SIZE VALUES PROGRAM ARGS...: datagen's mixed shape piped into the program; sets rss (peak
# KB) and secs (wall time of the pipeline, the generator included) and leaves the program's
# standard output in $tmp/out. A failing program ends the script.
feed() {
    local gen_size=$1 gen_values=$2 start end
    shift 2
    start=$EPOCHREALTIME
    if ! "$gen" mixed "$gen_size" --values "$gen_values" |
        /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >"$tmp/out"; then
        echo "failed: $* (on $gen_size)" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    rss=$(tail -n 1 "$tmp/rss")
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
}

status=0
printf '%-9s %7s %12s %12s %10s %8s %9s  %s\n' program input "RSS 1 MB" "RSS large" growth "time s" "MB/s" verdict
report() { # PROGRAM SIZE SMALL_RSS BIG_RSS SECONDS
    local growth=$(($4 - $3)) verdict=flat
    if ((growth > limit_kb)); then
        verdict="NOT FLAT (limit $limit_kb KB)"
        status=1
    fi
    printf '%-9s %7s %9s KB %9s KB %7s KB %8s %9s  %s\n' "$1" "$2" "$3" "$4" "$growth" "$5" \
        "$(awk -v b="$(bytes_of "$2")" -v s="$5" 'BEGIN { printf "%.0f", (s > 0 ? b / 1048576 / s : 0) }')" \
        "$verdict"
}

for prog in rowtally rowlint; do
    feed 1M 50 "$bin/$prog" -
    small=$rss
    feed "$size" 50 "$bin/$prog" -
    report "$prog" "$size" "$small" "$rss" "$secs"
    echo "          said: $(cat "$tmp/out")"
done

split_run() { # SIZE: rowsplit into a fresh folder, which is emptied again afterwards
    rm -rf "$tmp/split" && mkdir "$tmp/split"
    feed "$1" "$values" "$bin/rowsplit" -f 1 -h -P "$tmp/split/"
}
split_run 1M
small=$rss
split_run "$split_size"
files=$(find "$tmp/split" -type f | wc -l)
rm -rf "$tmp/split"
report rowsplit "$split_size" "$small" "$rss" "$secs"
echo "          wrote $files files for $values values"
exit $status
