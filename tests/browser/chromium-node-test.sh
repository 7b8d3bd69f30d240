#!/usr/bin/env bash
# chromium_node runs a Chromium script once more only when it failed with Chromium's own PipeWire
# capture stopping on its race checker, and at most once: a pass, a plain failure, that crash
# twice, and that crash once, with a stand-in for node that says what each run does.
set -euo pipefail
# shellcheck source=browser-session.sh
. "$(dirname "$0")/browser-session.sh"
browser_work=$(mktemp -d)
trap 'rm -rf "$browser_work"' EXIT
camera_stop() { :; }
camera_started() { echo start >>"$browser_work/runs"; }
crash_line() {
    echo "t pw:browser [err] [1:2:FATAL:third_party/webrtc/modules/video_capture/linux/video_capture_pipewire.cc:301]" >&2
    echo "t pw:browser [err] # Check failed: !race_checker301.RaceDetected()" >&2
}
# The stand-in: its first argument names what each run does, one word per run.
node() {
    local plan run
    IFS=, read -r -a plan <<<"$1"
    run=$(wc -l <"$browser_work/runs")
    case ${plan[$((run - 1))]} in
    pass) return 0 ;;
    fail) echo "a check failed" >&2; return 1 ;;
    crash) crash_line; return 1 ;;
    esac
}

failed=0
expect() { # expect PLAN STATUS RUNS
    local status=0 runs
    : >"$browser_work/runs"
    chromium_node camera_started "$1" 2>/dev/null || status=$?
    runs=$(wc -l <"$browser_work/runs")
    if [ "$status" -ne "$2" ] || [ "$runs" -ne "$3" ]; then
        echo "FAILED: $1: status $status after $runs runs, not $2 after $3" >&2
        failed=1
    fi
}
expect pass 0 1
expect fail 1 1
expect crash,crash 1 2
expect crash,pass 0 2
expect crash,fail 1 2
[ "$failed" -eq 0 ] && echo "chromium_node: runs again only after Chromium's own crash, once"
exit "$failed"
