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
for metadata in /dev/video1 /dev/video3; do
    if grep -q 'Size:' <<<"$(ctl -d "$metadata" --list-formats-ext)"; then
        fail "the metadata node $metadata lists video sizes"
    fi
done

# The infrared camera: one greyscale size.
infrared=$(ctl -d /dev/video2 --list-formats-ext)
grep -qF "'GREY' (8-bit Greyscale)" <<<"$infrared" || fail "the infrared node is not greyscale"
[ "$(grep -c 'Size: Discrete' <<<"$infrared")" -eq 1 ] || fail "infrared sizes: $infrared"
grep -qF 'Size: Discrete 340x340' <<<"$infrared" || fail "infrared size: $infrared"

# On a USB 2 port: YUYV and MJPEG only, up to 1920x1080, nothing faster than 30 fps.
usb2=$(HOLVANE_FAKE_USB2=1 ctl -d /dev/video0 --list-formats-ext)
[ "$(grep -c 'Size: Discrete' <<<"$usb2")" -eq 36 ] || fail "not 36 USB 2 sizes: $usb2"
! grep -qF "'NV12'" <<<"$usb2" || fail "NV12 over USB 2"
! grep -qE 'Discrete (3840|4096|2560)x' <<<"$usb2" || fail "a size above 1080p over USB 2"
! grep -qE '\((60|90|120)\.000 fps\)' <<<"$usb2" || fail "more than 30 fps over USB 2"
grep -qF 'Size: Discrete 1920x1080' <<<"$usb2" || fail "no 1080p over USB 2"

# The driver takes the nearest interval and answers with its reduced fraction.
parm=$(ctl --set-fmt-video=width=1920,height=1080,pixelformat=MJPG --set-parm=24 --get-parm)
grep -qF 'Frames per second: 24.000 (24/1)' <<<"$parm" || fail "24 fps not set: $parm"

# 45 frames of 640 × 480 YUYV: every byte arrives, and the rate v4l2-ctl reports (from the
# buffers' timestamps) is the one set.
stream=$(ctl --set-fmt-video=width=640,height=480,pixelformat=YUYV --set-parm=30 \
    --stream-mmap --stream-count=45 --stream-to="$work/frames.yuv")
[ "$(stat -c %s "$work/frames.yuv")" -eq $((45 * 640 * 480 * 2)) ] || fail "frames short"
grep -qF '30.00 fps' <<<"$stream" || fail "not streaming at 30 fps: $stream"
! grep -qF 'stream end:' <<<"$stream" || fail "an undamaged stream reported on standard error"

# The same into v4l2-ctl's own memory (user pointers): every byte arrives there.
ctl --set-fmt-video=width=640,height=480,pixelformat=YUYV --set-parm=30 --stream-user \
    --stream-count=45 --stream-to="$work/user.yuv" >/dev/null
[ "$(stat -c %s "$work/user.yuv")" -eq $((45 * 640 * 480 * 2)) ] || fail "user-pointer frames short"

# Asked for damage with no report file named, the camera reports each stream on standard error.
damaged=$(HOLVANE_FAKE_REPORT= HOLVANE_FAKE_DAMAGE=error-flag HOLVANE_FAKE_DAMAGE_PERCENT=10 \
    ctl --set-fmt-video=width=640,height=480,pixelformat=YUYV --stream-mmap --stream-count=20)
grep -qE 'fake BRIO stream end: 640x480 YUYV delivered=[0-9]+ .* error-flag=[1-9][0-9]* ' \
    <<<"$damaged" || fail "no report of the flagged frames: $damaged"
# A damage it does not know stops the program at once rather than leave its frames whole.
if refused=$(ulimit -c 0 && HOLVANE_FAKE_DAMAGE=bitflips ctl -d /dev/video0 --all); then
    fail "an unknown damage was taken: $refused"
fi
grep -qF 'no such damage: "bitflips"' <<<"$refused" || fail "the unknown damage not named: $refused"
echo "the fake BRIO lists 43 formats (36 on USB 2), its infrared node one, sets 24 fps, streams 45 frames at 30 fps (into its own buffers and the program's) and reports what it damaged"
