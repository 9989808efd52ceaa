#!/usr/bin/env bash
# Peak memory and throughput of rowlint and rowtally.
#
# Usage: bench/tools_memory.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  the build folder holding bin/rowlint and bin/rowtally (default: build next to
#              this script's folder)
#   SIZE_MB    size of the large input in MiB (default 1024)
#
# Both programs stream their input through read blocks of 128 KiB (on every core, 64 KiB pieces
# per worker) and keep nothing per record, so their peak resident set on a large input must stay
# within 4 MB of what they need for 1 KB.
# Throughput is printed next to `wc -l` on the same file, which reads it about as fast as the
# disk cache allows. Exit status 1 when either program goes over the limit.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$script_dir/../build}
size_mb=${2:-1024}
limit_kb=4096

if ! [[ $size_mb =~ ^[1-9][0-9]*$ ]]; then
    echo "SIZE_MB must be a positive whole number of MiB, not '$size_mb'" >&2
    exit 2
fi
for prog in rowlint rowtally; do
    if [[ ! -x $build_dir/bin/$prog ]]; then
        echo "$build_dir/bin/$prog not found: build the programs first" >&2
        exit 2
    fi
done
if ! command -v python3 >/dev/null 2>&1; then
    echo "need python3 to write the input" >&2
    exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Mixed records: plain and quoted fields, quoted delimiters, doubled quotes, line feeds inside
# quotes, blanks around fields, CR LF line ends. Each 1 MiB block ends on a record boundary, so
# the whole input is well-formed under strict rules.
generate() { # FILE SIZE_MB
    python3 - "$1" "$2" <<'EOF'
import random, sys

path, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(1234)
words = ["alpha", "beta", "gamma", "delta", "omega", "x", "", "lorem ipsum", "0042"]

def field():
    kind = rng.randrange(6)
    w = rng.choice(words)
    if kind == 0:
        return str(rng.randrange(10**9))
    if kind == 1:
        return "  " + w + "  "
    if kind == 2:
        return '"' + w + ", " + rng.choice(words) + '"'
    if kind == 3:
        return '"' + w + '\n' + rng.choice(words) + '"'
    if kind == 4:
        return '"say ""' + w + '"" twice"'
    return w

block_size = 1 << 20
parts, length = [], 0
while length < block_size - 200:
    rec = ",".join(field() for _ in range(rng.randrange(1, 9))) + rng.choice(["\n", "\r\n"])
    parts.append(rec)
    length += len(rec)
parts.append("z" * (block_size - length - 1) + "\n")
block = "".join(parts).encode()
assert len(block) == block_size
with open(path, "wb") as f:
    for _ in range(size_mb):
        f.write(block)
EOF
}

small_input() { # FILE: about 1 KB of the same kind of records
    {
        for i in $(seq 1 16); do
            printf '%d,plain,"quoted, comma","two\nlines","say ""hi""",  spaced  \n' "$i"
        done
    } >"$1"
}

# Prints "SECONDS PEAK_RSS_KB" for one run of a command, its output thrown away.
# GNU time is preferred: a child forked from python3 starts with the interpreter's resident set,
# which then shows in its peak and hides a few MB of growth.
measure() {
    local start end
    if [[ -x /usr/bin/time ]]; then
        start=$EPOCHREALTIME
        /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >/dev/null || true
        end=$EPOCHREALTIME
        awk -v a="$start" -v b="$end" -v m="$(tail -n 1 "$tmp/rss")" \
            'BEGIN { printf "%.3f %d\n", b - a, m }'
    else
        python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=False)
elapsed = time.perf_counter() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
EOF
    fi
}

echo "generating $size_mb MiB of CSV in $tmp ..."
big=$tmp/big.csv
small=$tmp/small.csv
generate "$big" "$size_mb"
small_input "$small"
cat "$big" >/dev/null # into the page cache, so every program reads it from memory

echo "rowlint on the large input says: $("$build_dir/bin/rowlint" "$big" | sed "s|$tmp/||")"
echo "rowtally on the large input says: $("$build_dir/bin/rowtally" "$big" | sed "s|$tmp/||")"
echo

status=0
printf '%-9s %12s %12s %12s %9s %10s  %s\n' program "RSS 1KB" "RSS big" "growth" "time s" "MB/s" verdict
for prog in rowlint rowtally; do
    read -r _ rss_small < <(measure "$build_dir/bin/$prog" "$small")
    read -r secs rss_big < <(measure "$build_dir/bin/$prog" "$big")
    growth=$((rss_big - rss_small))
    verdict=PASS
    if ((growth > limit_kb)); then
        verdict=FAIL
        status=1
    fi
    rate=$(awk -v mb="$size_mb" -v s="$secs" 'BEGIN { printf "%.1f", (s > 0 ? mb / s : 0) }')
    printf '%-9s %9s KB %9s KB %9s KB %9s %10s  %s (limit %d KB)\n' \
        "$prog" "$rss_small" "$rss_big" "$growth" "$secs" "$rate" "$verdict" "$limit_kb"
done
read -r secs rss_wc < <(measure wc -l "$big")
rate=$(awk -v mb="$size_mb" -v s="$secs" 'BEGIN { printf "%.1f", (s > 0 ? mb / s : 0) }')
printf '%-9s %12s %9s KB %12s %9s %10s\n' "wc -l" "" "$rss_wc" "" "$secs" "$rate"
exit $status
