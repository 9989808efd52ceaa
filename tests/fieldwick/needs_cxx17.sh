#!/usr/bin/env bash
# needs_cxx17.sh CXX INCLUDE_DIR HEADER
#
# Compiled as C++14, a file that includes HEADER fails with exactly one error, the header's own
# message that it needs C++17.
cxx=$1 include=$2 header=$3
if out=$(printf '#include "%s"\n' "$header" |
    "$cxx" -std=c++14 -fsyntax-only -x c++ -I"$include" - 2>&1); then
    echo "$header compiled as C++14"
    exit 1
fi
errors=$(grep -c 'error:' <<<"$out")
if [ "$errors" != 1 ] || ! grep -q "$header needs C++17" <<<"$out"; then
    echo "want one error saying $header needs C++17, got:"
    echo "$out"
    exit 1
fi
