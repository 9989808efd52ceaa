#!/usr/bin/env bash
# check_library.sh NM READELF HEADER STATIC_LIB SHARED_LIB
#
# The shared library exports exactly the operations the public header declares CSV_API and has
# the major version in its soname, and neither library calls into the C++ runtime (so a C program links them with the C compiler
# alone). Prints what is wrong and exits 1 if anything is.
set -euo pipefail
nm=$1 readelf=$2 header=$3 static=$4 shared=$5
status=0

want=$(sed -n 's/^CSV_API[^(]*[ *]\(csv_[a-z0-9_]*\)(.*/\1/p' "$header" | sort)
got=$("$nm" -D --defined-only --format=posix "$shared" | awk '{print $1}' | sort)
if [ -z "$want" ]; then
  echo "no CSV_API declarations found in $header"
  status=1
elif [ "$want" != "$got" ]; then
  echo "exported symbols differ from the header's operations (< header, > $shared):"
  diff <(echo "$want") <(echo "$got") || true
  status=1
fi

# C++ runtime: mangled names, the C++ ABI support routines and the unwinder. glibc itself
# provides __cxa_finalize and __cxa_atexit, which C start-up code refers to.
# The archive's objects call one another's internal C++ functions: only what no object of it
# defines comes from outside.
defined=$("$nm" --defined-only --format=posix "$static" 2>/dev/null | awk 'NF > 1 {print $1}' |
          sort -u)
cxx=$( { "$nm" -u --format=posix "$static"; "$nm" -u --format=posix "$shared"; } |
       awk '{print $1}' | sed 's/@.*//' | sort -u | comm -23 - <(echo "$defined") |
       grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__dynamic_cast)' |
       grep -Ev '^__cxa_(finalize|atexit)$' | sort -u || true)
if [ -n "$cxx" ]; then
  echo "C++ runtime symbols left undefined in the libraries:"
  echo "$cxx"
  status=1
fi
# The soname carries the major version only: libfieldwick.so.MAJOR.
major=$(sed -n 's/^#define CSV_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
soname=$("$readelf" -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
if [ "$soname" != "libfieldwick.so.$major" ]; then
  echo "soname '$soname', want libfieldwick.so.$major"
  status=1
fi
needed=$("$readelf" -d "$shared" | grep '(NEEDED)' | grep -E 'libstdc\+\+|libc\+\+|libgcc_s' || true)
if [ -n "$needed" ]; then
  echo "the shared library needs a C++ runtime:"
  echo "$needed"
  status=1
fi
exit $status
