#!/usr/bin/env bash
# completion_test.sh COMPLETIONS_DIR
#
# Each program's completion loads in bash, registers itself, offers the program's options and
# offers file names (or folders) where an operand or a file option goes.
set -u
dir=$(cd "$1" && pwd) || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/outdir"
touch "$work/cities.csv" "$work/notes.txt" "$work/my data.csv"
cd "$work" || exit 1

# complete_words WORD... : what the completion offers for the last word, sorted, on one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    local fn
    fn=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

expect() {  # expect WANT WORD...
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "'$*': got '$got', want '$want'"
}

for prog in rowsplit rowtally rowlint; do
    # shellcheck disable=SC1090
    source "$dir/$prog" || fail "$prog: the file does not load"
    complete -p "$prog" >/dev/null 2>&1 || fail "$prog: no completion registered"
    expect "cities.csv" "$prog" ci
    expect "--delimiter=" "$prog" --del
    expect "" "$prog" -d ""
    expect "--version" "$prog" --vers
done
expect "--header --help" rowsplit --he
expect "--fields" rowtally --fi
expect "--progress" rowlint --pro
expect "--exit-status" rowlint --ex
expect "--json" rowlint --js
expect "$(printf '%s\n' 1 "$(nproc)" | sort -u | paste -sd' ')" rowtally -j ""
expect "--jobs=" rowtally --jo
expect "--jobs=" rowsplit --jo
expect "--progress" rowsplit --pro
# A name with a blank stays one word.
expect "my data.csv" rowlint my
expect "outdir/" rowsplit -f 1 -P out
expect "outdir/" rowsplit -f 1 --prefix = out
expect "" rowlint --quote = ""
exit $status
