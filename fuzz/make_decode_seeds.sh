#!/usr/bin/env bash
# Writes the seed corpus of fuzz_decode_stream into fuzz/corpus/decode_stream/: a few records
# compressed in each format and shape the decoder tells apart (gzip, many members, BGZF, zstd,
# many frames, pzstd's skippable frames, xz, bzip2), each behind the read-size byte. Small files
# only: the fuzzer cuts and flips them.
#
#   fuzz/make_decode_seeds.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/decode_stream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
printf 'id,city\n1,Oslo\n2,"Rome, IT"\n' >"$work/a"
printf '3,Kyiv\n4,Lyon\n' >"$work/b"
seed() {  # NAME: the stream on standard input, behind a read size of 1 + 2 * 37 bytes
    { printf '\002'; cat; } >"$out/$1"
}
gzip -c "$work/a" | seed gzip_one
cat <(gzip -c "$work/a") <(gzip -c "$work/b") | seed gzip_many
cat "$work/a" "$work/b" | bgzip -c | seed bgzf
zstd -q -c "$work/a" | seed zstd_one
cat <(zstd -q -c "$work/a") <(zstd -q -c "$work/b") | seed zstd_many
cat "$work/a" | zstd -q -c --no-check | seed zstd_unsized
pzstd -q -c "$work/a" | seed pzstd
xz -c "$work/a" | seed xz_one
bzip2 -c "$work/a" | seed bzip2_one
cat <(bzip2 -c "$work/a") <(bzip2 -c "$work/b") | seed bzip2_many
