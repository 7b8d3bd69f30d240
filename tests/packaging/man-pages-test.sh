#!/usr/bin/env bash
# The manual pages as man renders them: no warning from the formatter, a NAME line that apropos
# can index, and every option and subcommand that a built program's --help lists is described in
# its page.
#
#     man-pages-test.sh MAN_DIR [PAGE=PROGRAM ...]
set -uo pipefail
dir=${1:?usage: man-pages-test.sh MAN_DIR [PAGE=PROGRAM ...]}
shift
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# shellcheck source=tests/packaging/help-text.sh
source "$(dirname "$0")/help-text.sh" || exit 1

render() { LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -E UTF-8 -l "$1"; }

for page in "$dir"/*.1; do
    name=$(basename "$page" .1)
    warnings=$(render "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name.1: $warnings"
    # lexgrog is what mandb uses to fill the whatis database.
    whatis=$(lexgrog "$page" 2>&1)
    [[ $whatis == *": \"$name - "* ]] || fail "$name.1: NAME line not indexable: $whatis"
done

for pair in "$@"; do
    page=$dir/${pair%%=*}.1
    program=${pair#*=}
    text=$(render "$page" 2>/dev/null)
    help=$("$program" --help 2>&1)
    [ -n "$help" ] || fail "$program --help printed nothing"
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -q -- "$option" <<<"$text" || fail "$(basename "$page"): $option is not described"
    done
    for subcommand in $(subcommands_of <<<"$help"); do
        grep -Eq "^ +$subcommand( |$)" <<<"$text" ||
            fail "$(basename "$page"): subcommand $subcommand is not described"
        for option in $("$program" "$subcommand" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' |
            sort -u); do
            grep -q -- "$option" <<<"$text" ||
                fail "$(basename "$page"): $option of $subcommand is not described"
        done
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures manual page checks failed"
    exit 1
fi
echo "manual pages: every check passed"
