#!/usr/bin/env bash
# The ctl's bash completion, sourced into a plain bash (no bash-completion package) and asked
# what it offers for a table of command lines; and every subcommand and option that the built
# ctl's help lists must be offered.
#
#     completion-test.sh COMPLETION_FILE CTL
set -uo pipefail
completion=${1:?usage: completion-test.sh COMPLETION_FILE CTL}
ctl=${2:?usage: completion-test.sh COMPLETION_FILE CTL}
# shellcheck source=/dev/null
source "$completion"
# shellcheck source=tests/packaging/help-text.sh
source "$(dirname "$0")/help-text.sh" || exit 1

failures=0
fail_option() {
    echo "FAIL: '$1' has $2, which the completion does not offer"
    failures=$((failures + 1))
}

# offers "LINE" "EXPECTED": LINE is what was typed, its last word the one being completed (an
# empty last word when LINE ends in a space); EXPECTED the offers, sorted, space-separated.
offers() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _holvane_camera_ctl holvane-camera-ctl "${COMP_WORDS[COMP_CWORD]}" \
        "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' offered [$got], expected [$expected]"
        failures=$((failures + 1))
    fi
}

offers "holvane-camera-ctl " "help mode modes properties set-mode stats status watch"
offers "holvane-camera-ctl mo" "mode modes"
offers "holvane-camera-ctl s" "set-mode stats status"
offers "holvane-camera-ctl -" "--help --version"
offers "holvane-camera-ctl --version" "--version"
offers "holvane-camera-ctl status -" "--help --json"
offers "holvane-camera-ctl modes --j" "--json"
offers "holvane-camera-ctl properties -" "--help --json"
offers "holvane-camera-ctl set-mode -" "--help --no-wait"
offers "holvane-camera-ctl set-mode 1:0:1280:720:60000 --n" "--no-wait"
offers "holvane-camera-ctl set-mode " ""
offers "holvane-camera-ctl stats -" "--help --json --watch"
offers "holvane-camera-ctl watch -" "--count --help"
offers "holvane-camera-ctl watch --count " ""
offers "holvane-camera-ctl watch --count 3 --c" "--count"
offers "holvane-camera-ctl help " "help mode modes properties set-mode stats status watch"
offers "holvane-camera-ctl help set-mode " ""
# An option before the subcommand does not hide it.
offers "holvane-camera-ctl --json status -" "--help --json"

# What the program itself says it has.
listed=$("$ctl" --help 2>&1 | subcommands_of)
if [ -z "$listed" ]; then
    echo "FAIL: $ctl --help lists no subcommands"
    failures=$((failures + 1))
fi
# What the completion offers first.
COMP_WORDS=(holvane-camera-ctl "")
COMP_CWORD=1
COMPREPLY=()
_holvane_camera_ctl holvane-camera-ctl "" holvane-camera-ctl
offered=" ${COMPREPLY[*]} "
for subcommand in $listed; do
    case $offered in
    *" $subcommand "*) ;;
    *)
        echo "FAIL: the ctl has '$subcommand', which the completion does not offer"
        failures=$((failures + 1))
        ;;
    esac
done

# ... and every option that a subcommand's own help lists.
options_offered() {
    COMP_WORDS=(holvane-camera-ctl "$1" -)
    COMP_CWORD=2
    COMPREPLY=()
    _holvane_camera_ctl holvane-camera-ctl - "$1"
    printf ' %s ' "${COMPREPLY[@]}"
}
for subcommand in $listed; do
    [ "$subcommand" = help ] && continue
    offered=$(options_offered "$subcommand")
    for option in $("$ctl" "$subcommand" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        [[ $offered == *" $option "* ]] ||
            fail_option "$subcommand" "$option"
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion: every check passed"
