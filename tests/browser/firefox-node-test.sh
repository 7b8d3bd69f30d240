#!/usr/bin/env bash
# firefox_node runs the pages of the Firefox check once more only when Firefox's own crash in its
# PipeWire stream alone failed them, only those pages, with a fresh camera, and at most once: a
# pass, a plain failure, that crash twice, that crash once, and that crash beside a plain
# failure, with a stand-in for node that says what each run does.
set -euo pipefail
# shellcheck source=browser-session.sh
. "$(dirname "$0")/browser-session.sh"
browser_work=$(mktemp -d)
trap 'rm -rf "$browser_work"' EXIT
camera_stop() { :; }
camera_started() { echo start >>"$browser_work/runs"; }
# The stand-in: the plan names what each run does, one word per run; each run's arguments are
# kept, one line per run.
node() {
    local plan run
    IFS=, read -r -a plan <"$browser_work/plan"
    run=$(wc -l <"$browser_work/runs")
    echo "$*" >>"$browser_work/arguments"
    case ${plan[$((run - 1))]} in
    pass) return 0 ;;
    fail) echo "not ok - 1080p30: the page ran" && return 1 ;;
    crash)
        echo "firefox 720p60: Firefox's own crash in its PipeWire stream (a.dmp): SIGSEGV"
        echo "firefox: failed only by Firefox's own crash in its PipeWire stream: 720p60"
        return 3
        ;;
    # firefox.mjs exits 1 when a page failed besides the crash, and names no page then.
    crash+fail)
        echo "firefox 720p60: Firefox's own crash in its PipeWire stream (a.dmp): SIGSEGV"
        return 1
        ;;
    esac
}

failed=0
expect() { # expect PLAN STATUS RUNS [ARGUMENTS OF THE SECOND RUN]
    local status=0 runs second
    : >"$browser_work/runs"
    : >"$browser_work/arguments"
    echo "$1" >"$browser_work/plan"
    firefox_node camera_started --ctl ctl >/dev/null 2>&1 || status=$?
    runs=$(wc -l <"$browser_work/runs")
    second=$(sed -n 2p "$browser_work/arguments" | sed 's/^.*firefox-crashes *//')
    if [ "$status" -ne "$2" ] || [ "$runs" -ne "$3" ] || [ "$second" != "${4:-}" ]; then
        echo "FAILED: $1: status $status after $runs runs (second with '$second')," \
            "not $2 after $3 (second with '${4:-}')" >&2
        failed=1
    fi
}
expect pass 0 1
expect fail 1 1
expect crash+fail 1 1
expect crash,crash 3 2 --only=720p60
expect crash,pass 0 2 --only=720p60
expect crash,fail 1 2 --only=720p60
[ "$failed" -eq 0 ] && echo "firefox_node: runs again only the pages Firefox's own crash failed, once"
exit "$failed"
