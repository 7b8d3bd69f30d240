#!/usr/bin/env bash
# The camera beside what a user would otherwise run to get a paced camera node,
# `v4l2src ! [jpegdec !] videorate ! pipewiresink`, both on the same preloaded fake BRIO and both
# read by the same PipeWire client (bench/compare/compare_consumer.cpp) in a private D-Bus,
# PipeWire and WirePlumber session. For every mode it runs them alternately, one after the other
# (ours, GStreamer, ours, GStreamer, ...), and prints per run the CPU the whole producing process
# spent per frame the client received, its peak resident set, the slots the client missed at the
# mode's rate, the buffers that came short of a whole picture (not counted as frames) and, for
# ours, whether every pts step was exactly one period or at least on the grid (a pipewiresink
# sends no header meta, so GStreamer's cannot be checked). Then one table of ours / GStreamer
# per mode, and for the NV12 mode ours / the bare producer of tests/runtime/producer. A second
# table puts the CPU over the camera frames each side took (the fake reports them): a side that
# lets frames go while it is busy still fills every slot with a repeat, and per frame delivered
# it then looks cheaper than it is. The pipeline is the one a user writes, so it sends what the
# camera or jpegdec gives (YUY2, I420), while ours always sends NV12; the client takes either.
#
#     bench/compare-gstreamer.sh [BUILD_DIR] [--rounds N] [--seconds S] [--modes LIST]
#
# BUILD_DIR defaults to build/release; it is configured and the programs built when needed.
# LIST is comma-separated WIDTHxHEIGHT@FPS:FORMAT (FORMAT NV12, MJPEG or YUYV), or "default"
# for 1920x1080@30:NV12; all five modes unless given. The run fails only when a producer
# crashes or a client receives nothing; the figures and their targets are printed, never
# enforced.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
rounds=3
seconds=20
modes=1920x1080@30:NV12,1920x1080@60:MJPEG,640x480@120:MJPEG,3840x2160@30:MJPEG,1600x896@30:YUYV
usage() {
    echo "usage: compare-gstreamer.sh [BUILD_DIR] [--rounds N] [--seconds S] [--modes LIST]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --modes) [ $# -ge 2 ] || usage; modes=$2; shift 2 ;;
    *) usage ;;
    esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || usage
[[ $seconds =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
modes=${modes//default/1920x1080@30:NV12}
for mode in ${modes//,/ }; do
    [[ $mode =~ ^[0-9]+x[0-9]+@[0-9]+:(NV12|MJPEG|YUYV)$ ]] || usage
done
for tool in gst-launch-1.0 gst-inspect-1.0 pw-dump; do
    command -v "$tool" >/dev/null || { echo "compare-gstreamer: $tool is missing" >&2; exit 1; }
done
gst-inspect-1.0 pipewiresink >/dev/null 2>&1 ||
    { echo "compare-gstreamer: GStreamer's pipewiresink is missing" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target compare_consumer holvane-camera-extension holvane-camera-ctl \
    holvane-bare-producer holvane-fake-brio >/dev/null
build=$(cd "$build" && pwd)
consumer=$build/bench/compare/compare_consumer
extension=$build/extension/holvane-camera-extension
ctl=$build/tools/holvane-camera-ctl/holvane-camera-ctl
bare=$build/tests/runtime/producer/holvane-bare-producer
fake=$build/platform/av/fake/libholvane-fake-brio.so

# shellcheck source=tests/support/session-work.sh
source tests/support/session-work.sh
session_work compare
mkdir -p "$work/sys" "$work/config"
# Both sides open the same fake BRIO, each in its own process; the extension keeps its mode in a
# defaults folder of this run's own.
export HOLVANE_FAKE_SYSFS=$work/sys HOLVANE_SYSFS_ROOT=$work/sys XDG_CONFIG_HOME=$work/config
export HOLVANE_FAKE_BRIO_PICTURE=flat  # the flat picture, so the figures compare with earlier runs
results=$work/results
: >"$results"
consumed=
failures=0

fail() {
    echo "compare-gstreamer: $*" >&2
    failures=$((failures + 1))
}

# Stops the producer and reaps it; a producer that was already gone, or that ends with an error
# or by a signal of its own, crashed.
stop_producer() { # stop_producer SIGNAL WHAT LOG
    local status=0 tries=100
    if ! kill -0 "$producer_pid" 2>/dev/null; then
        wait "$producer_pid" || status=$?
        producer_pid=
        fail "$2 ended by itself (status $status) during the run; its log ends:"
        tail -n 5 "$3" >&2
        return
    fi
    kill "-$1" "$producer_pid"
    # A producer that does not end in 10 s after its signal is frozen.
    while kill -0 "$producer_pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    if [ "$tries" -eq 0 ]; then
        kill -KILL "$producer_pid" 2>/dev/null || true
        fail "$2 did not stop within 10 s of SIG$1"
    fi
    wait "$producer_pid" || status=$?
    producer_pid=
    if [ "$status" -ne 0 ] && [ "$tries" -gt 0 ]; then
        fail "$2 ended with status $status; its log ends:"
        tail -n 5 "$3" >&2
    fi
}

# Reads the node for the run and records its figures; a client that receives nothing fails.
consume() { # consume MODE SIDE ROUND NODE MILLIFPS [--pts]
    local line status=0
    line=$("$consumer" --target "$4" --pid "$producer_pid" --milli-fps "$5" --seconds "$seconds" \
        "${@:6}") || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$1 round $3: the client of $2 received nothing (status $status)"
        return 1
    fi
    consumed="$1 $2 $3 $line"
}

# Records the run's figures with the camera frames its producer took, from the fake's report of
# the stream (the whole stream, so its share stands for the window's).
record() { # record MODE SIDE ROUND REPORT
    local taken=
    if [ -n "$consumed" ] && [ -n "$4" ]; then
        taken=$(sed -n 's/.* delivered=\([0-9]*\) lost=\([0-9]*\).*/camera_taken=\1 camera_lost=\2/p' \
            "$4" 2>/dev/null | tail -n 1)
    fi
    if [ -n "$consumed" ]; then
        echo "$consumed $taken" >>"$results"
        echo "$1 round $3 $2: ${consumed#* * * } $taken"
    fi
    consumed=
}

run_ours() { # run_ours MODE ROUND WIDTH HEIGHT MILLIFPS FORMAT
    local log=$work/ours-$1-$2.log report=$work/ours-$1-$2.report tries=300 captured
    HOLVANE_FAKE_REPORT=$report LD_PRELOAD=$fake "$extension" 2>"$log" &
    producer_pid=$!
    # The bus name is taken once the extension is ready for set-mode.
    until "$ctl" status >/dev/null 2>&1 || [ "$tries" -eq 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    if ! "$ctl" set-mode "1:0:$3:$4:$5" >"$work/ctl.log" 2>&1; then
        fail "$1 round $2: set-mode failed: $(cat "$work/ctl.log")"
    else
        consume "$1" ours "$2" holvane-camera "$5" --pts || true
    fi
    # The capture's closing line, once the client has left, names the camera format it took,
    # which must be the mode's.
    tries=50
    until grep -q "dropped of" "$log" || [ "$tries" -eq 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    stop_producer TERM "the extension" "$log"
    record "$1" ours "$2" "$report"
    captured=$(sed -n "s/.*: $3x$4 \([A-Z0-9]*\): .*/\1/p" "$log" | tail -n 1)
    if [ "$captured" != "$6" ]; then
        echo "compare-gstreamer: $1 round $2: the extension captured ${captured:-nothing} from the fake, not $6" >&2
    fi
}

run_gstreamer() { # run_gstreamer MODE ROUND WIDTH HEIGHT MILLIFPS FORMAT
    local log=$work/gstreamer-$1-$2.log report=$work/gstreamer-$1-$2.report fps=$(($5 / 1000))
    local source
    case $6 in
    NV12) source="video/x-raw,format=NV12,width=$3,height=$4,framerate=$fps/1" ;;
    YUYV) source="video/x-raw,format=YUY2,width=$3,height=$4,framerate=$fps/1" ;;
    MJPEG) source="image/jpeg,width=$3,height=$4,framerate=$fps/1 ! jpegdec" ;;
    esac
    # shellcheck disable=SC2086 # the source part is a pipeline description of several words
    HOLVANE_FAKE_REPORT=$report LD_PRELOAD=$fake \
        gst-launch-1.0 -q v4l2src device=/dev/video0 ! $source ! videorate ! pipewiresink mode=provide \
        stream-properties="props,node.name=holvane-compare-gstreamer,media.class=Video/Source,media.role=Camera" \
        >"$log" 2>&1 &
    producer_pid=$!
    consume "$1" gstreamer "$2" holvane-compare-gstreamer "$5" || true
    # gst-launch stops its pipeline in order on an interrupt; a TERM would just end it.
    stop_producer INT "gst-launch-1.0" "$log"
    record "$1" gstreamer "$2" "$report"
}

run_bare() { # run_bare MODE ROUND WIDTH HEIGHT MILLIFPS
    local log=$work/bare-$1-$2.log
    "$bare" --width "$3" --height "$4" --milli-fps "$5" --node-name holvane-compare-bare \
        2>"$log" &
    producer_pid=$!
    consume "$1" bare "$2" holvane-compare-bare "$5" || true
    stop_producer TERM "the bare producer" "$log"
    record "$1" bare "$2" ""
}

echo "compare-gstreamer: $rounds rounds of $seconds s per side; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in ${modes//,/ }; do
    size=${mode%@*}
    width=${size%x*}
    height=${size#*x}
    rate=${mode#*@}
    milli_fps=$((${rate%:*} * 1000))
    format=${mode#*:}
    for round in $(seq "$rounds"); do
        run_ours "$mode" "$round" "$width" "$height" "$milli_fps" "$format"
        run_gstreamer "$mode" "$round" "$width" "$height" "$milli_fps" "$format"
        # The bare producer publishes NV12 of its own making, so it stands beside the NV12 mode
        # only: it cannot take the fake's frames.
        if [ "$format" = NV12 ]; then
            run_bare "$mode" "$round" "$width" "$height" "$milli_fps"
        fi
    done
done
echo "compare-gstreamer: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "${modes//,/ }" <<'EOF'
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    mode, side, round_, *pairs = line.split()
    runs.setdefault((mode, side), {})[int(round_)] = dict(pair.split("=", 1) for pair in pairs)


def per_frame(run):
    return float(run["cpu_ms_per_frame"])


def taken(run):
    """The share of the camera's frames the run's producer took, from the fake's report."""
    if "camera_taken" not in run:
        return None
    got, lost = int(run["camera_taken"]), int(run["camera_lost"])
    return got / (got + lost) if got + lost > 0 else None


def per_camera_frame(run):
    """The CPU per camera frame taken in the window: its slots, at the share taken."""
    share = taken(run)
    slots = int(run["frames"]) + int(run["lost"])
    return float(run["cpu_ms"]) / (slots * share) if share and slots else None


def ratios(mode, over, figure=per_frame):
    """ours / over of a run's figure, round by round, for the rounds where both sides have it."""
    ours, theirs = runs.get((mode, "ours"), {}), runs.get((mode, over), {})
    pairs = [(figure(ours[r]), figure(theirs[r])) for r in sorted(ours.keys() & theirs.keys())]
    return [a / b for a, b in pairs if a is not None and b]


def median(mode, side, figure):
    """The median over a side's rounds of a run's figure, where the run has it."""
    values = [v for v in map(figure, runs.get((mode, side), {}).values()) if v is not None]
    return statistics.median(values) if values else None


def field(key):
    return lambda run: float(run[key])


def percent(value):
    return "–" if value is None else f"{100 * value:.0f} %"


def total(mode, side, key):
    values = [int(run[key]) for run in runs.get((mode, side), {}).values()]
    return sum(values) if values else "–"


def spread(values):
    if not values:
        return "–", None
    middle = statistics.median(values)
    return f"{min(values):.2f} / {middle:.2f} / {max(values):.2f}", middle


def ms(value):
    return "–" if value is None else f"{value:.3f} ms"


def mb(value):
    return "–" if value is None else f"{value / 1024:.0f} MB"


print()
print("| mode | CPU/frame ours | CPU/frame GStreamer | ours / GStreamer min / median / max | target "
      "| peak RSS ours / GStreamer | slots lost ours / GStreamer | short buffers ours / GStreamer | pts steps off the grid / not one period (ours) |")
print("|---|---|---|---|---|---|---|---|---|")
rss = field("hwm_kb")
for mode in sys.argv[2].split():
    target = 0.8 if mode == "1920x1080@30:NV12" else 1.0
    text, middle = spread(ratios(mode, "gstreamer"))
    met = "" if middle is None else (" met" if middle <= target else " missed")
    ours = runs.get((mode, "ours"), {})
    pts = (f"{total(mode, 'ours', 'pts_off_grid')} / {total(mode, 'ours', 'pts_off')} "
           f"of {total(mode, 'ours', 'pts_steps')}" if ours else "–")
    print(f"| {mode.replace(':', ' ')} | {ms(median(mode, 'ours', per_frame))} "
          f"| {ms(median(mode, 'gstreamer', per_frame))} | {text} | ≤ {target}{met} "
          f"| {mb(median(mode, 'ours', rss))} / {mb(median(mode, 'gstreamer', rss))} "
          f"| {total(mode, 'ours', 'lost')} / {total(mode, 'gstreamer', 'lost')} "
          f"| {total(mode, 'ours', 'short')} / {total(mode, 'gstreamer', 'short')} | {pts} |")
for mode in sys.argv[2].split():
    if runs.get((mode, "bare")):
        text, _ = spread(ratios(mode, "bare"))
        print(f"\n{mode.replace(':', ' ')}: ours / bare producer {text} (min / median / max; bare "
              f"{ms(median(mode, 'bare', per_frame))} a frame, which publishes a "
              f"prepared frame and cannot take the fake's)")

# A side that lets camera frames go while it is busy repeats the ones it has, and its client
# still receives one per slot: per frame delivered it then looks cheaper than it is.
print()
print("| mode | camera frames taken ours / GStreamer | CPU per camera frame taken ours "
      "| GStreamer | ours / GStreamer min / median / max |")
print("|---|---|---|---|---|")
for mode in sys.argv[2].split():
    text, _ = spread(ratios(mode, 'gstreamer', per_camera_frame))
    print(f"| {mode.replace(':', ' ')} | {percent(median(mode, 'ours', taken))} "
          f"/ {percent(median(mode, 'gstreamer', taken))} "
          f"| {ms(median(mode, 'ours', per_camera_frame))} | {ms(median(mode, 'gstreamer', per_camera_frame))} "
          f"| {text} |")
print("\nCPU/frame and peak RSS are medians over the rounds; the ratios are taken round by round.")
EOF

if [ "$failures" -gt 0 ]; then
    echo "compare-gstreamer: $failures failures" >&2
    exit 1
fi
