#!/usr/bin/env bash
# must_not_compile.sh CXX INCLUDE_DIR CASE
#
# The pitfalls the C++ layer refuses at compile time. Each case is a line that must not compile
# beside one that must, in the same function: the good one proves that the failure is the bad
# line's, and the compiler's message must name the reason the header gives.
set -u
cxx=$1 include=$2 case=$3
case $case in
c_string)  # the text "data.csv" would be parsed as CSV, not opened
    bad='fieldwick::reader in("data.csv");'
    good='fieldwick::reader in = fieldwick::reader::open("data.csv");'
    reason='deleted' ;;
c_string_with_bits)
    bad='fieldwick::reader in("a,b", CSV_OPT_STRICT);'
    good='fieldwick::reader in(std::string_view("a,b"), CSV_OPT_STRICT);'
    reason='deleted' ;;
temporary_string)  # the reader would read freed memory
    bad='fieldwick::reader in(std::string("a,b"));'
    good='const std::string text("a,b"); fieldwick::reader in(text);'
    reason='deleted' ;;
temporary_string_with_options)
    bad='fieldwick::reader in(std::string("a,b"), fieldwick::options{});'
    good='const std::string text("a,b"); fieldwick::reader in(text, fieldwick::options{});'
    reason='deleted' ;;
row_of_bool)
    bad='std::string out; fieldwick::writer w(out); w.row(true);'
    good='std::string out; fieldwick::writer w(out); w.row(1);'
    reason='row() writes text and numbers' ;;
*)
    echo "unknown case $case"
    exit 2 ;;
esac

compile() {
    printf '#include <string>\n#include "fieldwick.hpp"\nint main() { %s }\n' "$1" |
        "$cxx" -std=c++17 -fsyntax-only -x c++ -I"$include" - 2>&1
}
if ! out=$(compile "$good"); then
    echo "the good form does not compile either: $good"
    echo "$out"
    exit 1
fi
if out=$(compile "$bad"); then
    echo "compiled: $bad"
    exit 1
fi
if ! grep -q -- "$reason" <<<"$out"; then
    echo "'$bad' failed to compile, but not for '$reason':"
    echo "$out"
    exit 1
fi
