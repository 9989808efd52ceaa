#!/usr/bin/env bash
# deb_test.sh BUILD_DIR SOURCE_DIR
#
# `cpack -G DEB` makes one package whose contents are exactly the installed tree, with the
# package name, the suite's version, a description and a C library dependency; unpacked into a
# scratch root, its programs run and its pkg-config module reports the library's version.
set -euo pipefail
build=$1 src=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
for tool in dpkg dpkg-deb; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

suite_version=$(sed -n 's/^#define SUITE_VERSION "\(.*\)"$/\1/p' "$src/common/version.h")
lib_version=$(sed -n 's/^#define CSV_VERSION_\(MAJOR\|MINOR\|RELEASE\) //p' \
    "$src/fieldwick/include/fieldwick.h" | paste -sd.)
so=libfieldwick.so.${lib_version%%.*}

# Files and links of the package against those of an install into the same prefix.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ {print $6}' "$work/contents" | sed 's|^\./||' | sort >"$work/deb.list"
cmake --install "$build" --prefix "$work/tree/usr" >/dev/null
(cd "$work/tree" && find . ! -type d | sed 's|^\./||' | sort) >"$work/install.list"
diff "$work/install.list" "$work/deb.list" >"$work/diff" ||
    { fail "package contents differ from the installed tree (< install, > package)"; cat "$work/diff"; }
for path in usr/bin/rowsplit usr/bin/rowtally usr/bin/rowlint \
            "usr/lib/libfieldwick.so.$lib_version" "usr/lib/$so" usr/lib/libfieldwick.so \
            usr/lib/libfieldwick.a usr/include/fieldwick.h usr/include/fieldwick.hpp \
            usr/lib/pkgconfig/fieldwick.pc usr/lib/cmake/fieldwick/fieldwickConfig.cmake \
            usr/share/man/man1/rowsplit.1 usr/share/man/man1/rowtally.1 \
            usr/share/man/man1/rowlint.1 usr/share/man/man3/fieldwick.3 \
            usr/share/bash-completion/completions/rowsplit \
            usr/share/bash-completion/completions/rowtally \
            usr/share/bash-completion/completions/rowlint; do
    grep -qxF "$path" "$work/deb.list" || fail "the package lacks $path"
done
grep -qF " ./usr/lib/$so -> libfieldwick.so.$lib_version" "$work/contents" ||
    fail "$so is not a link to libfieldwick.so.$lib_version"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brindle ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$suite_version" ] || fail "Version: $(field Version), want $suite_version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends: $(field Depends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[[ "$(field Description)" == *rowsplit* ]] || fail "Description: $(field Description)"

# Unpacked, the tree works where it lies.
dpkg -x "$deb" "$work/root"
out=$(printf 'a,b\nc,d\n' | "$work/root/usr/bin/rowtally")
[ "$out" = "       2        4 " ] || fail "unpacked rowtally printed '$out'"
got=$(PKG_CONFIG_LIBDIR="$work/root/usr/lib/pkgconfig" PKG_CONFIG_PATH='' pkg-config --modversion fieldwick)
[ "$got" = "$lib_version" ] || fail "unpacked pkg-config module reports '$got', want $lib_version"

# Where the build has the Python module, the package holds it where Debian's python3 looks, and
# depends on that interpreter.
if [ -f "$build/python/fieldwick/__init__.py" ]; then
    pyver=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    dist=usr/lib/python$pyver/dist-packages/fieldwick
    for path in "$dist/__init__.py" "$dist/dask.py" "$dist/__init__.pyi" "$dist/py.typed"; do
        grep -qxF "$path" "$work/deb.list" || fail "the package lacks $path"
    done
    grep -q "^$dist/_fieldwick\..*\.so$" "$work/deb.list" || fail "the package lacks the extension"
    [[ "$(field Depends)" == *"python3 (>="* ]] || fail "Depends: $(field Depends)"
    got=$(cd "$work" && PYTHONPATH="$work/root/usr/lib/python$pyver/dist-packages" /usr/bin/python3 -c \
        'import fieldwick; print(list(fieldwick.reader(b"a,\"b\nc\"\n")))')
    [ "$got" = "[['a', 'b\nc']]" ] || fail "the unpacked module read '$got'"
fi
exit $status
