#!/usr/bin/env bash
# examples.sh BUILD_DIR CC CXX [SANITIZE_FLAGS]
#
# Installs the build into a fresh prefix under $TMPDIR and builds the examples that the install
# puts in share/doc/fieldwick/examples against that prefix only, as a user would: the C column
# sum with pkg-config and the shared library (an rpath to the prefix, which the system does not
# search), the rest with CMake's find_package. Then runs them on the sample inputs installed
# with them and on inputs that fail, and compares what they print.
set -euo pipefail
build=$1 cc=$2 cxx=$3 san=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/fieldwick-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
ex=$prefix/share/doc/fieldwick/examples
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -f "$prefix/share/doc/fieldwick/fieldwick.md" ] || fail "the guide is not installed"
[ -f "$ex/CMakeLists.txt" ] || { echo "no examples in $ex"; exit 1; }

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $san -o "$work/column_sum" "$ex/column_sum.c" \
    $(pkg-config --cflags --libs fieldwick) -Wl,-rpath,"$(pkg-config --variable=libdir fieldwick)"
cmake -S "$ex" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror $san" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror $san" \
    "-DCMAKE_EXE_LINKER_FLAGS=$san" >/dev/null
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
loads=$(ldd "$work/column_sum" |
    sed -n 's|^[[:space:]]*libfieldwick\.so\.[0-9]* => \(.*\) (0x.*|\1|p')
[ -n "$loads" ] &&
    [ "$(readlink -f "$loads")" = "$(readlink -f "$prefix/lib/$(basename "$loads")")" ] ||
    fail "column_sum does not load the shared library from the prefix but from '$loads'"

# expect WANT_STATUS WANT_OUTPUT COMMAND... : stdout and stderr together, and the exit status.
expect() {
    local want_status=$1 want=$2 got got_status=0
    shift 2
    got=$("$@" 2>&1) || got_status=$?
    [ "$got" = "$want" ] && [ "$got_status" = "$want_status" ] ||
        fail "$*: status $got_status, printed:"$'\n'"$got"$'\n'"want status $want_status:" \
            $'\n'"$want"
}

bad=$work/bad.csv
printf 'a,b\n1,"2"x\n' >"$bad"
for prog in "$work/column_sum" "$work/cmake/column_sum" "$work/cmake/column_sum_cpp"; do
    expect 0 7620117 "$prog" population "$ex/populations.csv"
done
expect 1 'no column named "area"' "$work/column_sum" area "$ex/populations.csv"
expect 1 "$ex/populations.csv: no column named \"area\"" \
    "$work/cmake/column_sum_cpp" area "$ex/populations.csv"
expect 1 "$bad: line 2, field 2: unexpected byte after a closing quote (record 2, byte 10)" \
    "$work/cmake/column_sum_cpp" b "$bad"
expect 1 "$ex/malformed.csv: line 2, field 2: field does not convert to the type asked for (record 2, byte 12)" \
    "$work/cmake/column_sum_cpp" comment "$ex/malformed.csv"
expect 0 'city;country;population
Oslo;Norway;709037
Washington, D.C.;United States;689545
Rome;Italy;2746984
" Kyiv ";Ukraine;" 2952301"
Lyon;France;522250' "$work/cmake/redelimit" , ';' "$ex/populations.csv"
printf 'a;b,c d," e"\n' >"$work/semi.csv"
expect 0 '"a;b";c d;" e"' "$work/cmake/redelimit" , ';' "$work/semi.csv"
expect 1 "a;b
$bad: line 2: unexpected byte after a closing quote" \
    "$work/cmake/redelimit" , ';' "$bad"
"$work/cmake/print_fields" "$ex/cities.csv" >"$work/c.out"
"$work/cmake/print_fields_cpp" "$ex/cities.csv" >"$work/cpp.out"
cmp -s "$work/c.out" "$work/cpp.out" || fail "print_fields and print_fields_cpp differ"
exit $status
