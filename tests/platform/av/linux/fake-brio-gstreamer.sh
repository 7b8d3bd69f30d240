#!/usr/bin/env bash
# GStreamer's v4l2src reading the preloaded fake BRIO: it opens the node, duplicates the
# descriptor and streams on the copy, so the fake must answer a duplicate as the same open file.
# Its pictures are read back by holvane-picture-check in each of the camera's formats.
# Usage: fake-brio-gstreamer.sh LIBRARY PICTURE_CHECK
set -euo pipefail
library=$1
check=$2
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

# The test card through v4l2src in every format: each picture carries the camera's sequence
# number, so what GStreamer received steps by one camera frame, and jumps only by the frames the
# camera says it lost (a busy machine may make v4l2src late).
# With io-mode=userptr, v4l2src queues the memory of the element after it (a converter), and the
# camera writes each frame there.
picture() { # picture NAME WIDTH HEIGHT CAPS [V4L2SRC_OPTION]
    local name=$1 width=$2 height=$3 caps=$4 option=${5:-} counts lost
    # shellcheck disable=SC2086 # the caps may be more than one element
    counts=$(HOLVANE_FAKE_REPORT="$work/report-$name" LD_PRELOAD="$library" timeout 60 \
        gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=60 $option ! $caps \
        ! videoconvert ! video/x-raw,format=NV12 ! fdsink fd=1 |
        "$check" raw --format nv12 --width "$width" --height "$height") ||
        fail "$name: no picture read: ${counts:-}"
    lost=$(sed -n 's/.* delivered=60 lost=\([0-9]*\) .*/\1/p' "$work/report-$name")
    [ -n "$lost" ] || fail "$name: the camera did not stream 60 frames: $(cat "$work/report-$name")"
    python3 -c 'import json, sys
c = json.loads(sys.argv[1])
sys.exit(0 if c["frames"] == 60 and c["unreadable"] == 0 and c["repeats"] == 0 and
         c["backward"] == 0 and c["skipped"] == int(sys.argv[2]) else 1)' "$counts" "$lost" ||
        fail "$name: the picture did not step with the camera (lost=$lost): $counts"
    echo "v4l2src $name: $counts"
}
picture NV12 1280 720 video/x-raw,format=NV12,width=1280,height=720,framerate=30/1
picture YUYV 640 480 video/x-raw,format=YUY2,width=640,height=480,framerate=30/1
picture MJPEG 1920 1080 "image/jpeg,width=1920,height=1080,framerate=30/1 ! jpegdec"
picture NV12-userptr 1280 720 \
    "video/x-raw,format=NV12,width=1280,height=720,framerate=30/1 ! videoconvert ! video/x-raw,format=I420" \
    io-mode=userptr
picture YUYV-userptr 640 480 video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 \
    io-mode=userptr
echo "v4l2src read 30 MJPEG frames that jpegdec decoded, 5 frames of the infrared node, and the" \
    "test card's numbers in NV12, YUYV and MJPEG, and in NV12 and YUYV into its own memory"
