#!/usr/bin/env bash
# readme_snippets.sh README CC CXX INCLUDE_DIR STATIC_LIB EXAMPLES_DIR [SANITIZE_FLAGS [PC_FILE]]
#
# The C and C++ programs in README.md are complete: each fenced ```c and ```cpp block is cut out
# of the README itself, compiled warning-free against the library (the C one by the C compiler
# alone) and run on good input, on malformed input and on input that ends inside quotes. The
# static library is linked with what its pkg-config file's Libs.private names (the compression
# libraries that the reader's open() decodes with), as pkg-config --static would.
set -euo pipefail
readme=$1 cc=$2 cxx=$3 include=$4 lib=$5 examples=$6 san=${7:-} pc=${8:-}
private=""
[ -z "$pc" ] || private=$(sed -n 's/^Libs.private: //p' "$pc")

work=$(mktemp -d "${TMPDIR:-/tmp}/fieldwick-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Block N of each language goes to snippet-N.c or snippet-N.cpp.
awk -v dir="$work" '
    /^```(c|cpp)$/ { lang = substr($0, 4); file = dir "/snippet-" ++n "." lang; next }
    /^```/ { file = ""; next }
    file != "" { print > file }
' "$readme"
c_snippets=("$work"/*.c) cpp_snippets=("$work"/*.cpp)
[ -f "${c_snippets[0]}" ] || { echo "no \`\`\`c block in $readme"; exit 1; }
[ -f "${cpp_snippets[0]}" ] || { echo "no \`\`\`cpp block in $readme"; exit 1; }

# run PROGRAM INPUT WANT_STATUS WANT_TEXT... : each text must be in what it printed.
run() {
    local prog=$1 input=$2 want_status=$3 got got_status=0 text
    shift 3
    got=$("$prog" <"$input" 2>&1) || got_status=$?
    local what
    what="$(basename "$prog") < $(basename "$input")"
    [ "$got_status" = "$want_status" ] ||
        fail "$what: status $got_status, want $want_status: $got"
    for text in "$@"; do
        grep -qF -- "$text" <<<"$got" || fail "$what did not print '$text': $got"
    done
}

printf 'a,b\n"never closed\n' >"$work/open.csv"
printf 'name,x\n,1\n' >"$work/noname.csv"
for src in "${c_snippets[@]}"; do
    # shellcheck disable=SC2086
    "$cc" -std=c99 -Wall -Wextra -Werror $san -I"$include" -o "${src%.c}" "$src" "$lib" $private ||
        { fail "$(basename "$src") does not compile"; continue; }
    run "${src%.c}" "$examples/cities.csv" 0 "9 records, 27 fields"
    run "${src%.c}" "$examples/malformed.csv" 1 "error parsing data while strict checking enabled"
    run "${src%.c}" "$work/open.csv" 1 "error parsing data while strict checking enabled"
done
for src in "${cpp_snippets[@]}"; do
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 -Wall -Wextra -Werror $san -I"$include" -o "${src%.cpp}" "$src" "$lib" \
        $private ||
        { fail "$(basename "$src") does not compile"; continue; }
    run "${src%.cpp}" "$examples/cities.csv" 0 "name;city;country" "Fay;Oslo;Norway"
    run "${src%.cpp}" "$examples/malformed.csv" 1 "id;comment" "1;fine" \
        "line 3, field 2: quote inside an unquoted field (record 3, byte 25)"
    run "${src%.cpp}" "$work/open.csv" 1 \
        "line 3, field 1: quoted field not terminated at end of input (record 2, byte 19)"
    run "${src%.cpp}" "$work/noname.csv" 0 "line 2: no name"
done
exit $status
