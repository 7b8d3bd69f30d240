#!/usr/bin/env bash
# Builds the extension and holvane-camera-ctl, runs the camera on the simulated BRIO and opens it
# with a real third-party client, GStreamer's pipewiresrc, for a few seconds (five unless given)
# while `holvane-camera-ctl watch` prints every status; prints what the client measured from its
# buffers and what it read from the pictures (the test card's frame numbers), saves one frame as
# a PNG, then switches the camera to 1280×720 at 60 fps with holvane-camera-ctl and
# does it all again.
#
# It uses the running PipeWire session if there is one, otherwise a private one (D-Bus,
# PipeWire, WirePlumber) that it stops again at the end. The camera keeps its mode in a folder of
# the demo's own, so the user's stored selection is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
case $seconds in
'' | *[!0-9]* | 0) echo "usage: demo.sh [SECONDS]" >&2 && exit 2 ;;
esac

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target holvane-camera-extension holvane-camera-ctl \
    holvane-picture-check >/dev/null
extension=build/release/extension/holvane-camera-extension
ctl=build/release/tools/holvane-camera-ctl/holvane-camera-ctl
picture_check=$PWD/build/release/tools/holvane-picture-check/holvane-picture-check
frames=$PWD/build/release/demo
mkdir -p "$frames"

# A short folder: the private session's sockets live in it, and a socket path has a length limit.
work=$(mktemp -d /tmp/holvane-demo-XXXXXX)
session=
extension_pid=
watch_pid=

stop() { # stop PID: TERM, then KILL if it is still there after two seconds
    [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 20); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
}

cleanup() {
    stop "$watch_pid"
    stop "$extension_pid"
    wait 2>/dev/null || true
    if [ -n "$session" ]; then
        bash tests/support/private-session.sh stop "$session"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if pw-cli info 0 >/dev/null 2>&1; then
    echo "demo: using the running PipeWire session"
else
    echo "demo: no PipeWire session is running; starting a private one"
    session=$work/session
    bash tests/support/private-session.sh start "$session"
    # shellcheck disable=SC1091
    . "$session/env"
fi

if "$ctl" status >/dev/null 2>&1; then
    echo "demo: a Holvane Camera extension is already running on this session; stop it first" >&2
    exit 1
fi

XDG_CONFIG_HOME=$work/config "$extension" --simulate &
extension_pid=$!

# Waits up to ten seconds for the camera to answer with the status given.
wait_for_status() {
    for _ in $(seq 100); do
        [ "$("$ctl" status 2>/dev/null)" = "$1" ] && return 0
        kill -0 "$extension_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "demo: the camera did not reach $1" >&2
    return 1
}

# One run of the client: stream for the demo's seconds, print what it measured from its buffers'
# timestamps, then save one frame.
take() { # take NAME
    echo "demo: streaming for $seconds s with GStreamer's pipewiresrc"
    timeout -s INT "$seconds" gst-launch-1.0 -e -v pipewiresrc target-object=holvane-camera \
        ! video/x-raw ! identity silent=false ! fakesink >"$work/client.log" 2>&1 || true
    awk '
        /caps = video\/x-raw/ && !size {
            match($0, /width=\(int\)[0-9]+/); w = substr($0, RSTART + 11, RLENGTH - 11)
            match($0, /height=\(int\)[0-9]+/); h = substr($0, RSTART + 12, RLENGTH - 12)
            size = w "x" h
        }
        /last-message = chain/ {
            match($0, /pts: [0-9]+:[0-9]+:[0-9]+\.[0-9]+/)
            split(substr($0, RSTART + 5, RLENGTH - 5), t, ":")
            pts = (t[1] * 3600 + t[2] * 60 + t[3])
            if (frames == 0) first = pts
            last = pts
            frames++
            if ($0 ~ / discont /) discontinuities++
        }
        END {
            rate = frames > 1 && last > first ? (frames - 1) / (last - first) : 0
            printf "summary: frames %d, size %s, rate %.2f fps (from the pts), discontinuities %d\n",
                frames, size ? size : "none", rate, discontinuities
            exit frames > 0 ? 0 : 1
        }' "$work/client.log" || {
        echo "demo: the client received no frames; its log:" >&2
        cat "$work/client.log" >&2
        return 1
    }
    # The camera's frame number, read back from each picture GStreamer received: it steps by one
    # camera frame per output frame when the camera keeps up.
    "$picture_check" gstreamer --frames 90 | python3 -c '
import json, sys
c = json.load(sys.stdin)
print("pictures: frames %d, repeats %d, skipped %d, backward steps %d, unreadable %d"
      % (c["frames"], c["repeats"], c["skipped"], c["backward"], c["unreadable"]))'
    local png=$frames/$1.png
    gst-launch-1.0 -q pipewiresrc target-object=holvane-camera num-buffers=1 ! video/x-raw \
        ! videoconvert ! pngenc ! filesink location="$png"
    echo "demo: saved one frame as $png"
}

wait_for_status "idle|1:0:1920:1080:30000"
"$ctl" watch > >(sed -u 's/^/status: /') &
watch_pid=$!

take frame-1920x1080-30
echo "demo: holvane-camera-ctl set-mode 1:0:1280:720:60000"
"$ctl" set-mode 1:0:1280:720:60000
wait_for_status "idle|1:0:1280:720:60000"
take frame-1280x720-60
