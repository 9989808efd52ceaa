#!/bin/bash
# sync_calls.sh SHIM ROWSPLIT JOBS: counts the sync calls of a split (through the shim of
# fault_shim.c) and holds them to what durable output takes, no more and no less: one
# fdatasync for each file written and one fsync for each folder that received one, never a
# syncfs or sync of the whole file system; and with --no-sync not one sync call, nor a request to
# start writing back, with the same files as a synced run.
set -u
shim=$1 rowsplit=$2 jobs=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sync-calls.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
jobs_args=()
[[ $jobs != default ]] && jobs_args=(-j "$jobs")

# Three values, over 1 MiB each (so that writeback is asked for), and one of them, through a
# link, in a second folder.
awk 'BEGIN { print "key,text"; for (i = 0; i < 300000; i++) printf "v%d,some text %d\n", i % 3, i }' \
    > "$work/in.csv"
failures=0
for sync in on off; do
    dir=$work/$sync
    mkdir -p "$dir/out" "$dir/elsewhere"
    ln -s ../elsewhere/v2.csv "$dir/out/v2.csv"
    (cd "$dir" && FAULT_COUNTS="$dir/counts" LD_PRELOAD="$shim" \
        "$rowsplit" "${jobs_args[@]}" $([[ $sync == off ]] && echo --no-sync) -h -f 1 -P out/ \
        "$work/in.csv") || { echo "the run with sync $sync failed" >&2; exit 1; }
    count() { awk -v k="$1" '$1 == k { print $2 }' "$dir/counts"; }
    want_sync=5 # three files, two folders
    if [[ $sync == off ]]; then want_sync=0; fi
    if [[ $(count sync) != "$want_sync" ]]; then
        echo "sync $sync: $(count sync) sync calls, not $want_sync" >&2
        failures=$((failures + 1))
    fi
    if [[ $sync == off && $(count writeback) != 0 ]]; then
        echo "--no-sync: $(count writeback) writeback requests" >&2
        failures=$((failures + 1))
    fi
    if [[ $sync == on && $(count writeback) == 0 ]]; then
        echo "no writeback asked for while writing" >&2
        failures=$((failures + 1))
    fi
done
for f in out/v0.csv out/v1.csv elsewhere/v2.csv; do
    cmp -s "$work/on/$f" "$work/off/$f" || { echo "$f differs with --no-sync" >&2; failures=$((failures + 1)); }
done
exit $((failures != 0))
