#!/usr/bin/env bash
# The extension on the preloaded fake BRIO, its output read by GStreamer's pipewiresrc through
# holvane-picture-check: the fake's frames carry the test card with the camera's sequence number,
# so the picture shows the camera's frames passed on in order, through the MJPEG decoder (1280 x 720 on
# a USB 2 port, where only MJPEG has it at 30 fps) and through the YUYV conversion (800 x 600,
# where YUYV comes first).
# Usage: fake-brio-picture-check.sh EXTENSION LIBRARY PICTURE_CHECK CTL
# It uses the private session named by HOLVANE_SESSION_DIR (CTest's) or one of its own.
set -euo pipefail
extension=$1
library=$2
check=$3
ctl=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
session=${HOLVANE_SESSION_DIR:-}
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill -TERM -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    if [ -z "${HOLVANE_SESSION_DIR:-}" ]; then
        bash "$root/tests/support/private-session.sh" stop "$session" || true
        rm -rf "$session"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ -z "$session" ]; then
    # Short, because a socket's path must stay under 108 bytes.
    session=$(mktemp -d /tmp/holvane-fake-XXXXXX)
    bash "$root/tests/support/private-session.sh" start "$session"
fi
# shellcheck source=/dev/null
. "$session/env"

fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/extension.log" ] && tail -n 30 "$work/extension.log" >&2
    exit 1
}

wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "gave up waiting for: $*"
}
published() { pw-cli ls Node 2>/dev/null | grep -q 'node.name = "holvane-camera"'; }

# check_mode WIDTH HEIGHT FOURCC USB2: the extension streams the BRIO's WIDTH x HEIGHT at 30 fps
# (the BRIO at location 0x14200000 stored as the selected output), which the camera, on a USB 2
# port when USB2 is 1, sends as FOURCC.
check_mode() {
    local width=$1 height=$2 fourcc=$3 usb2=$4 counts lost
    rm -rf "$work/config" "$work/sys" "$work/report"
    mkdir -p "$work/sys" "$work/config/local.holvane.mac.camera.extension"
    echo "{\"camera.output.v1\": \"1:337641472:$width:$height:30000\"}" \
        >"$work/config/local.holvane.mac.camera.extension/defaults.json"
    HOLVANE_FAKE_SYSFS="$work/sys" HOLVANE_SYSFS_ROOT="$work/sys" XDG_CONFIG_HOME="$work/config" \
        HOLVANE_FAKE_REPORT="$work/report" HOLVANE_FAKE_USB2="$usb2" LD_PRELOAD="$library" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        setsid "$extension" </dev/null >>"$work/extension.log" 2>&1 &
    pid=$!
    wait_for "$ctl" status
    wait_for published
    counts=$("$check" gstreamer --frames 150) || fail "$width x $height: no picture: ${counts:-}"
    # With its client gone the extension lets the camera go, which reports the stream.
    wait_for test -s "$work/report"
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    lost=$(sed -n "s/^fake BRIO stream end: ${width}x${height} $fourcc delivered=[0-9]* lost=\([0-9]*\) .*/\1/p" \
        "$work/report" | tail -n 1)
    [ -n "$lost" ] || fail "$width x $height: the camera streamed no $fourcc: $(cat "$work/report")"
    # Every frame shows a camera frame's number, never one before the last, and no camera frame is
    # left out but those the camera lost and those that came after their slot (shown again then
    # skipped, which a busy machine or a sanitizer's slower decoding makes now and then).
    python3 -c 'import json, sys
c = json.loads(sys.argv[1]); lost = int(sys.argv[2])
sys.exit(0 if c["frames"] == 150 and c["unreadable"] == 0 and c["backward"] == 0 and
         c["skipped"] <= c["repeats"] + lost + 1 and 3 * c["steps"] >= 2 * c["frames"] else 1)' \
        "$counts" "$lost" ||
        fail "$width x $height $fourcc: the picture did not step with the camera (lost=$lost): $counts"
    echo "extension on the fake BRIO, $width x $height from $fourcc: $counts (camera lost $lost)"
}

check_mode 1280 720 MJPG 1
check_mode 800 600 YUYV 0
