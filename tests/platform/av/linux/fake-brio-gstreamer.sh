#!/usr/bin/env bash
# GStreamer's v4l2src reading the preloaded fake BRIO: it opens the node, duplicates the
# descriptor and streams on the copy, so the fake must answer a duplicate as the same open file.
# Usage: fake-brio-gstreamer.sh LIBRARY
set -euo pipefail
library=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# 30 frames of 1280 x 720 MJPEG, each decoded by jpegdec: the camera's frames are real JPEGs.
output=$(HOLVANE_FAKE_REPORT="$work/report" LD_PRELOAD="$library" timeout 60 \
    gst-launch-1.0 -v v4l2src device=/dev/video0 num-buffers=30 \
    ! image/jpeg,width=1280,height=720,framerate=30/1 ! jpegdec \
    ! identity silent=false ! fakesink 2>&1) || fail "gst-launch-1.0 failed: $output"
decoded=$(grep -cE 'chain +\*+ \(identity0:sink\) \(1382400 bytes' <<<"$output" || true)
[ "$decoded" -eq 30 ] || fail "$decoded of 30 frames decoded at 1280x720: $output"
grep -q 'stream end: 1280x720 MJPG delivered=30 lost=0 ' "$work/report" ||
    fail "the camera did not stream 30 frames: $(cat "$work/report")"

# The infrared node streams greyscale to a program that asks for it.
output=$(LD_PRELOAD="$library" timeout 60 gst-launch-1.0 -v v4l2src device=/dev/video2 \
    num-buffers=5 ! video/x-raw,format=GRAY8,width=340,height=340 ! identity silent=false \
    ! fakesink 2>&1) || fail "gst-launch-1.0 failed on the infrared node: $output"
grey=$(grep -cE 'chain +\*+ \(identity0:sink\) \(115600 bytes' <<<"$output" || true)
[ "$grey" -eq 5 ] || fail "$grey of 5 greyscale frames: $output"
echo "v4l2src read 30 MJPEG frames that jpegdec decoded, and 5 frames of the infrared node"
