#!/usr/bin/env bash
# The picture proves the pacing: real clients open Holvane Camera on the simulated BRIO and read
# the camera's frame number back from every picture they receive (holvane-picture-check reads
# the test card's blocks), then say whether it stepped by exactly one camera frame each time.
#
#     scripts/picture-check.sh BUILD_DIR [--planted EXTENSION]
#
# The clients: GStreamer's pipewiresrc, and ffmpeg through PipeWire's V4L2 layer (pw-v4l2), with
# the camera at the output rate (no repeat, no skip, no step back); then pipewiresrc with the
# camera at 27 fps under the 30 fps mode (about three repeats a second, no skip). With --planted,
# EXTENSION is a test build with a planted pacing fault and the check passes only when each of
# these clients and both browsers (Chromium and Firefox, as in their checks) catch it. It uses the private session named by HOLVANE_SESSION_DIR (CTest's)
# or one of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
planted=
if [ "${1:-}" = --planted ]; then
    planted=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
fi
# shellcheck source=../tests/browser/browser-session.sh
. "$root/tests/browser/browser-session.sh"
check=$build/tools/holvane-picture-check/holvane-picture-check

browser_session_start "$build"
trap browser_session_stop EXIT
if [ -n "$planted" ]; then
    browser_extension=$planted
fi

failed=0
# judge NAME JSON CONDITION: CONDITION is a Python expression over the counts `c`.
judge() {
    local name=$1 counts=$2 condition=$3
    if python3 -c 'import json, sys; c = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' \
        "$counts" "$condition"; then
        echo "picture check: $name: passed: $counts"
    else
        echo "picture check: $name: FAILED ($condition): $counts" >&2
        failed=1
    fi
}

# Every output frame one camera frame on from the one before, but where the stream says it jumped,
# where a camera frame came after its slot (a repeat and a one-frame skip in a row), or where the
# client missed a buffer it was late for (a skip alone), which a busy machine may make in at most
# 2 % of the frames. A repeat of the pacing's own, or a skip of more than that, is none of these.
late='c["repeats"] == c["latePairs"] and c["skipped"] * 50 <= c["frames"]'
exact="c[\"unreadable\"] == 0 and c[\"backward\"] == 0 and $late"

camera_start --simulate
gstreamer=$("$check" gstreamer --frames 150 || true)
# A V4L2-only program: its timestamps are its own, so frames are passed on as they come.
ffmpeg=$(pw-v4l2 ffmpeg -nostdin -loglevel error -f v4l2 -i /dev/video0 -frames:v 90 \
    -fps_mode passthrough -f rawvideo -pix_fmt nv12 - 2>>"$browser_work/ffmpeg.log" |
    "$check" raw --format nv12 --width 1920 --height 1080 || true)
camera_stop
if [ -n "$planted" ]; then
    judge "pipewiresrc catches the planted fault" "${gstreamer:-{\}}" \
        "c.get(\"frames\", 0) == 150 and not ($exact)"
    judge "pw-v4l2 ffmpeg catches the planted fault" "${ffmpeg:-{\}}" \
        "c.get(\"frames\", 0) == 90 and not ($exact)"
    # Each browser's picture check must fail on it too.
    planted_browser=(--planted --ctl "$ctl" --picture-check "$check"
        --screenshots "$build/screenshots/planted")
    chromium_node simulated_camera "$root/tests/browser/check.mjs" "${planted_browser[@]}" ||
        failed=1
    firefox_node simulated_camera "${planted_browser[@]}" || failed=1
    camera_stop
    exit "$failed"
fi
judge "pipewiresrc, camera at the output rate" "${gstreamer:-{\}}" \
    "c.get(\"frames\", 0) == 150 and $exact"
judge "pw-v4l2 ffmpeg, camera at the output rate" "${ffmpeg:-{\}}" \
    "c.get(\"frames\", 0) == 90 and $exact"

# 27 camera frames a second for 30 slots: about three slots a second show a frame again.
HOLVANE_SIMULATED_FPS=27 camera_start --simulate
slow=$("$check" gstreamer --frames 300 || true)
judge "pipewiresrc, camera at 27 fps" "${slow:-{\}}" \
    "c.get(\"frames\", 0) == 300 and c[\"unreadable\"] == 0 and c[\"backward\"] == 0 and c[\"skipped\"] * 50 <= 300 and 15 <= c[\"repeats\"] - c[\"latePairs\"] <= 45"
camera_stop
exit "$failed"
