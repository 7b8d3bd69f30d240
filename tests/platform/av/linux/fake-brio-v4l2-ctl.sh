#!/usr/bin/env bash
# The fake BRIO, preloaded, seen through the real v4l2-ctl: it must act as a camera does, not only
# as the capture back-end expects. Usage: fake-brio-v4l2-ctl.sh LIBRARY
set -euo pipefail
library=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
ctl() { LD_PRELOAD="$library" v4l2-ctl "$@" 2>&1; }

formats=$(ctl -d /dev/video0 --list-formats-ext)
[ "$(grep -c 'Size: Discrete' <<<"$formats")" -eq 43 ] || fail "not 43 sizes: $formats"
for format in "'YUYV' (YUYV 4:2:2)" "'MJPG' (Motion-JPEG, compressed)" "'NV12' (Y/UV 4:2:0)"; do
    grep -qF "$format" <<<"$formats" || fail "no $format"
done
grep -qF 'Interval: Discrete 0.133s (7.500 fps)' <<<"$formats" || fail "no 2/15 s interval"
grep -qF 'Interval: Discrete 0.008s (120.000 fps)' <<<"$formats" || fail "no 1/120 s interval"
if grep -q 'Size:' <<<"$(ctl -d /dev/video1 --list-formats-ext)"; then
    fail "the metadata node lists video sizes"
fi

# The driver takes the nearest interval and answers with its reduced fraction.
parm=$(ctl --set-fmt-video=width=1920,height=1080,pixelformat=MJPG --set-parm=24 --get-parm)
grep -qF 'Frames per second: 24.000 (24/1)' <<<"$parm" || fail "24 fps not set: $parm"

# 45 frames of 640 × 480 YUYV: every byte arrives, and the rate v4l2-ctl reports (from the
# buffers' timestamps) is the one set.
stream=$(ctl --set-fmt-video=width=640,height=480,pixelformat=YUYV --set-parm=30 \
    --stream-mmap --stream-count=45 --stream-to="$work/frames.yuv")
[ "$(stat -c %s "$work/frames.yuv")" -eq $((45 * 640 * 480 * 2)) ] || fail "frames short"
grep -qF '30.00 fps' <<<"$stream" || fail "not streaming at 30 fps: $stream"
echo "the fake BRIO lists 43 formats, sets 24 fps and streams 45 frames at 30 fps"
