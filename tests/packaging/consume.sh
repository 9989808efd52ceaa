#!/usr/bin/env bash
# consume.sh BUILD_DIR CC CXX WAY KIND [SANITIZE_FLAGS]
#
# Installs the build into a fresh prefix under $TMPDIR and builds and runs, against that prefix
# only, the C and the C++ consumer in consumer/, the way a user would: WAY is "cmake"
# (find_package) or "pkg-config"; KIND is "static" or "shared". SANITIZE_FLAGS, when the build is
# sanitized, go on every compile and link, since the installed library then needs their runtimes.
set -euo pipefail
build=$1 cc=$2 cxx=$3 way=$4 kind=$5 san=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/consumer

work=$(mktemp -d "${TMPDIR:-/tmp}/fieldwick-consume.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "consume ($way, $kind): $*" >&2; exit 1; }
version=$(sed -n 's/^#define CSV_VERSION_\(MAJOR\|MINOR\|RELEASE\) //p' "$prefix/include/fieldwick.h" | paste -sd.)
so=libfieldwick.so.${version%%.*}

# The program must have been linked with the library kind asked for, and a shared one must come
# from the prefix.
check_linkage() {
  local prog=$1 dynamic loads
  dynamic=$(readelf -d "$prog")
  if [ "$kind" = shared ]; then
    grep -q "(NEEDED).*Shared library: \[${so//./\\.}\]" <<<"$dynamic" || fail "$prog does not need $so"
    loads=$(ldd "$prog" | sed -n "s|^[[:space:]]*$so => \(.*\) (0x.*|\1|p")
    [ -n "$loads" ] && [ "$(readlink -f "$loads")" = "$(readlink -f "$prefix/lib/$so")" ] ||
      fail "$prog does not load $so from the prefix but from '$loads'"
  else
    ! grep -q 'libfieldwick' <<<"$dynamic" || fail "$prog needs the shared library"
  fi
}

case $way in
cmake)
  # The usual switch, BUILD_SHARED_LIBS, asks for the shared library; fieldwick_SHARED_LIBS
  # overrides it for this package alone.
  choice=(-DBUILD_SHARED_LIBS=ON)
  [ "$kind" = static ] && choice+=(-Dfieldwick_SHARED_LIBS=OFF)
  cmake -S "$src" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    "${choice[@]}" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$san" >/dev/null
  log=$(cmake --build "$work/cmake" --verbose) || { echo "$log"; fail "the consumers did not build"; }
  # The C program's link line starts with the C compiler, not the C++ one.
  link=$(grep -e '-o consumer_c ' <<<"$log") || fail "no link line for consumer_c"
  [[ $link == "$cc "* ]] || fail "consumer_c was not linked by $cc: $link"
  for prog in "$work/cmake/consumer_c" "$work/cmake/consumer_cxx"; do
    check_linkage "$prog"
    "$prog" || fail "$prog failed"
  done
  ;;
pkg-config)
  # Only the prefix's modules are visible.
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
  [ "$(pkg-config --modversion fieldwick)" = "$version" ] || fail "pkg-config reports the wrong version"
  if [ "$kind" = shared ]; then
    flags="$(pkg-config --cflags --libs fieldwick) -Wl,-rpath,$(pkg-config --variable=libdir fieldwick)"
  else
    # Only this library is taken statically: its dependencies (the compression libraries) are
    # not shipped as static libraries everywhere, and the sanitizer runtimes cannot be linked
    # into a fully static program.
    libs=$(pkg-config --static --libs-only-l fieldwick)
    flags="$(pkg-config --static --cflags --libs-only-L fieldwick) -Wl,-Bstatic -lfieldwick -Wl,-Bdynamic ${libs//-lfieldwick/}"
  fi
  # The C program is compiled and linked by the C compiler alone.
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror $san -o "$work/c-consumer" "$src/consumer.c" $flags
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -Wall -Wextra -Werror $san -o "$work/cxx-consumer" "$src/consumer.cpp" $flags
  for prog in "$work/c-consumer" "$work/cxx-consumer"; do
    check_linkage "$prog"
    "$prog" || fail "$prog failed"
  done
  ;;
*) fail "unknown way" ;;
esac
