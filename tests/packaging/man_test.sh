#!/usr/bin/env bash
# man_test.sh MAN_DIR BIN_DIR
#
# groff reports nothing on any page (warnings included), and each program's page documents every
# long option its --help lists.
set -u
man=$1 bin=$2
status=0
if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed"
    exit 77
fi
for page in "$man"/*.[1-9]; do
    out=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$out" ]; then
        echo "$page:"
        echo "$out"
        status=1
    fi
done
for prog in rowsplit rowtally rowlint; do
    page=$man/$prog.1
    [ -f "$page" ] || { echo "no page $page"; status=1; continue; }
    for opt in $("$bin/$prog" --help | grep -o -- '--[a-z-]*' | sort -u); do
        # roff spells each hyphen \-
        grep -qF -- "${opt//-/\\-}" "$page" || { echo "$page does not document $opt"; status=1; }
    done
done
exit $status
