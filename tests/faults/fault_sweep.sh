#!/bin/bash
# fault_sweep.sh SHIM CASE PROGRAM JOBS MODE
#
# Runs one program on a small input with one system call failing (the shim of fault_shim.c,
# preloaded), once for every N of the calls of that kind a clean run makes (or the first and the
# last 50 of them and 50 between), and holds each run to what a failure may do:
#   - a run that succeeds did exactly what the clean run did: the same output, the same files;
#   - a run that fails says why in a message (rowsplit: naming the file and the system's reason)
#     and ends with status 1 (rowlint: its result line is not a verdict on an input it did not
#     read), its output a start of the clean run's; a split leaves every file as it was before,
#     down to the inode, and no file of its own;
#   - nothing ends by a signal, and nothing hangs (each run has 30 seconds).
# MODE is a kind of call (open, write, sync, rename, link, close, unlink, thread, malloc), or
# "eintr" or "short": every read and write interrupted or cut short, where the output must be
# exactly the clean run's.
# CASE: split (rowsplit into out/), count (rowsplit -c), tally (rowtally), lint (rowlint).
# JOBS: a -j argument, or "default" for none.
set -u
shim=$1 case=$2 program=$3 jobs=$4 mode=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/fault-sweep.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

jobs_args=()
[[ $jobs != default ]] && jobs_args=(-j "$jobs")
case $case in
    split) args=("${jobs_args[@]}" -h -f 1 -P out/ in.csv) ;;
    count) args=("${jobs_args[@]}" -c -f 1 in.csv) ;;
    tally | lint) args=("${jobs_args[@]}" in.csv) ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
esac

# The input: a header and records of five values, one of them with a line break in a quoted
# field, long enough to be read in several chunks by the test builds that cut tiny ones.
{
    echo 'key,n,text'
    for i in $(seq 1 60); do
        v=$(( i % 5 ))
        if (( i % 7 == 0 )); then
            printf '%s,%d,"two\nlines ""%d"""\n' "v$v" "$i" "$i"
        else
            printf '%s,%d,plain %d\n' "v$v" "$i" "$i"
        fi
    done
} > "$work/in.csv"

# A fresh folder holding the input, and an out/ with a file the split replaces (v1.csv), one it
# leaves alone and a second name of that one.
prepare() {
    mkdir -p "$1/out" && cp "$work/in.csv" "$1/" &&
        printf 'earlier v1\n' > "$1/out/v1.csv" && chmod 640 "$1/out/v1.csv" &&
        printf 'unrelated\n' > "$1/out/other.txt" && ln "$1/out/other.txt" "$1/out/other-link"
}

# What out/ holds: each entry with its kind, mode, links and bytes; with "inodes", their inodes.
state() {
    (cd "$1/out" && find . -mindepth 1 -printf '%P %y %m %n' \
        $([[ ${2-} == inodes ]] && echo "-printf" " %i") -printf '\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

run() {  # run DIR [ENV...]: the program in DIR; status, out, err in DIR
    local dir=$1
    shift
    # Only the program gets the shim, not timeout (which would count, and fail, calls of its own).
    (cd "$dir" && timeout -s KILL 30 env "$@" LD_PRELOAD="$shim" "$program" "${args[@]}" \
        > "$dir/stdout" 2> "$dir/stderr")
    echo $? > "$dir/status"
}

failures=0
fail() {
    echo "FAIL ($mode at ${n:-?}): $*" >&2
    failures=$((failures + 1))
}

clean="$work/clean"
prepare "$clean" || exit 2
run "$clean" FAULT_COUNTS="$clean/counts"
if [[ $(cat "$clean/status") != 0 ]]; then
    echo "the clean run failed:" >&2
    cat "$clean/stderr" >&2
    exit 1
fi
state "$clean" > "$clean/state"

rowsplit_message='^(Failed to open file .+: .+|Failed to write file .+: .+|Could not open file .+: .+|Error reading file .+: .+|Out of memory|write error: .+)$'

if [[ $mode == eintr || $mode == short ]]; then
    n=all
    dir="$work/run"
    prepare "$dir" || exit 2
    run "$dir" FAULT_IO="$mode"
    [[ $(cat "$dir/status") == 0 ]] || fail "status $(cat "$dir/status"): $(cat "$dir/stderr")"
    cmp -s "$dir/stdout" "$clean/stdout" || fail "standard output differs from a clean run's"
    cmp -s "$dir/stderr" "$clean/stderr" || fail "standard error: $(cat "$dir/stderr")"
    [[ $(state "$dir") == "$(cat "$clean/state")" ]] || fail "the files differ from a clean run's"
    echo "$mode: $failures failed"
    exit $((failures != 0))
fi

calls=$(awk -v k="$mode" '$1 == k { print $2 }' "$clean/counts")
[[ -n $calls ]] || { echo "no count for $mode" >&2; exit 2; }
if (( calls <= 150 )); then
    ns=$(seq 1 "$calls")
else
    # The first and the last 50, and 50 spread over the calls between them.
    step=$(( (calls - 100 + 49) / 50 ))
    ns="$(seq 1 50) $(seq 51 "$step" $((calls - 50))) $(seq $((calls - 49)) "$calls")"
fi
runs=0
for n in $ns; do
    dir="$work/run-$n"
    prepare "$dir" || exit 2
    before=$(state "$dir" inodes)
    run "$dir" FAULT_KIND="$mode" FAULT_AT="$n"
    status=$(cat "$dir/status") err=$(cat "$dir/stderr")
    runs=$((runs + 1))
    if [[ $status == 0 && $case != lint ]] || { [[ $case == lint ]] && cmp -s "$dir/stdout" "$clean/stdout"; }; then
        # The fault was met and overcome (a thread that did not start, a descriptor given back):
        # the run must be the clean one.
        # Only a kept file that could not be removed after publishing may be left, and said so.
        left=''
        if [[ $case == split && $(wc -l < "$dir/stderr") == 1 ]] &&
            grep -Eq '^Failed to remove file out/\.v1\.csv\.rowsplit-[a-z0-9]{10}\.old: .+$' \
                "$dir/stderr"; then
            left='\.rowsplit-[a-z0-9]{10}\.old'
        fi
        cmp -s "$dir/stdout" "$clean/stdout" || fail "succeeded with other output"
        [[ -n $left ]] || cmp -s "$dir/stderr" "$clean/stderr" ||
            fail "succeeded with the message: $err"
        [[ $(state "$dir" | grep -Ev "${left:-^$}") == "$(cat "$clean/state")" ]] ||
            fail "succeeded with other files"
    elif [[ $status == 1 || $case == lint && $status == 0 ]]; then
        [[ -n $err || $case == lint ]] || fail "status $status without a message"
        if [[ $case == lint && -z $err ]]; then
            # rowlint's result line itself says what went wrong with the input.
            grep -q '^Error while processing in.csv: ' "$dir/stdout" ||
                fail "rowlint gave neither its verdict nor a message: $(cat "$dir/stdout")"
        fi
        if [[ $case == split || $case == count ]]; then
            [[ $(wc -l < "$dir/stderr") == 1 ]] && grep -Eq "$rowsplit_message" "$dir/stderr" ||
                fail "unclear message: $err"
        fi
        [[ $err != *"(null)"* ]] || fail "message: $err"
        # Output already written stays, but only the clean run's own, from its start.
        head -c "$(wc -c < "$dir/stdout")" "$clean/stdout" | cmp -s - "$dir/stdout" ||
            fail "half-written or other output: $(head -c 200 "$dir/stdout")"
        [[ $(state "$dir" inodes) == "$before" ]] || fail "files changed: $err"
    else
        fail "status $status: $err"
    fi
done
echo "$mode: $runs runs over $calls calls, $failures failed"
exit $((failures != 0))
