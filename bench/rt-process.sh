#!/usr/bin/env bash
# Slots the camera loses with its PipeWire write on the stream's data thread (the stream's
# real-time process flag) against today's write on its own loop thread, on a loaded machine: one
# busy loop on every core this script may use, and a client that lists the PipeWire registry 50
# times a second (bench/compare/registry_lister.cpp). For every mode it runs the extension on the
# preloaded fake BRIO alternately one way and the other, RUNS times each, and reads each run for
# S seconds with bench/compare/compare_consumer.cpp, which counts the slots whose stamped frame
# never arrived. It prints every run, then the distribution per mode and side, and a rank test of
# the two. The data-thread side needs the switch of commit 97feda1 (`git cherry-pick 97feda1`),
# reverted once measured; without it both sides run today's write. Pin it to the cores to measure on: `taskset -c 6,7 bench/rt-process.sh`.
#
#     bench/rt-process.sh [BUILD_DIR] [--runs N] [--seconds S] [--modes LIST]
#
# LIST is comma-separated WIDTHxHEIGHT@FPS (the fake sends MJPEG at these); by default
# 1920x1080@60,640x480@120. The run fails only when a producer crashes or a client receives
# nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
runs=50
seconds=5
modes=1920x1080@60,640x480@120
usage() {
    echo "usage: rt-process.sh [BUILD_DIR] [--runs N] [--seconds S] [--modes LIST]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --modes) [ $# -ge 2 ] || usage; modes=$2; shift 2 ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
[[ $seconds =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
for mode in ${modes//,/ }; do
    [[ $mode =~ ^[0-9]+x[0-9]+@[0-9]+$ ]] || usage
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target compare_consumer registry_lister holvane-camera-extension \
    holvane-camera-ctl holvane-fake-brio >/dev/null
build=$(cd "$build" && pwd)
consumer=$build/bench/compare/compare_consumer
lister=$build/bench/compare/registry_lister
extension=$build/extension/holvane-camera-extension
ctl=$build/tools/holvane-camera-ctl/holvane-camera-ctl
fake=$build/platform/av/fake/libholvane-fake-brio.so

# shellcheck source=tests/support/session-work.sh
source tests/support/session-work.sh
session_work rtprocess
cores=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
for core in $cores; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    session_pids+=($!)
done
mkdir -p "$work/sys" "$work/config"
export HOLVANE_FAKE_SYSFS=$work/sys HOLVANE_SYSFS_ROOT=$work/sys XDG_CONFIG_HOME=$work/config
"$lister" --per-second 50 >"$work/lister.out" 2>&1 &
lister_pid=$!
session_pids+=("$lister_pid")
results=$work/results
: >"$results"
failures=0

fail() {
    echo "rt-process: $*" >&2
    failures=$((failures + 1))
}

# How many of the extension's threads run in which scheduling class at which priority.
threads() { # threads PID
    ps -L -o cls=,rtprio= -p "$1" 2>/dev/null | sort | uniq -c | tr -s ' ' | paste -sd ';'
}

run() { # run MODE SIDE RUN WIDTH HEIGHT MILLIFPS
    local log=$work/$1-$2-$3.log tries=300 line status=0
    if [ "$2" = rt ]; then
        HOLVANE_PIPEWIRE_RT_PROCESS=1 LD_PRELOAD=$fake "$extension" 2>"$log" &
    else
        LD_PRELOAD=$fake "$extension" 2>"$log" &
    fi
    producer_pid=$!
    until "$ctl" status >/dev/null 2>&1 || [ "$tries" -eq 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    if ! "$ctl" set-mode "1:0:$4:$5:$6" >"$work/ctl.log" 2>&1; then
        fail "$1 $2 run $3: set-mode failed: $(cat "$work/ctl.log")"
    else
        line=$("$consumer" --target holvane-camera --pid "$producer_pid" --milli-fps "$6" \
            --seconds "$seconds" --settle 0.5 --pts) || status=$?
        if [ "$status" -ne 0 ]; then
            fail "$1 $2 run $3: the client received nothing (status $status)"
        else
            echo "$1 $2 $3 $line" >>"$results"
            echo "$1 $2 run $3: $line"
            if [ "$3" -eq 1 ]; then
                echo "$1 $2: threads (count class priority): $(threads "$producer_pid")"
            fi
        fi
    fi
    if ! kill -0 "$producer_pid" 2>/dev/null; then
        wait "$producer_pid" || status=$?
        fail "$1 $2 run $3: the extension ended by itself (status $status); its log ends:"
        tail -n 5 "$log" >&2
    else
        kill -TERM "$producer_pid"
        wait "$producer_pid" || true
    fi
    producer_pid=
}

echo "rt-process: $runs runs of $seconds s per side and mode on cores $cores, one busy loop each;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in ${modes//,/ }; do
    size=${mode%@*}
    milli_fps=$((${mode#*@} * 1000))
    for index in $(seq "$runs"); do
        run "$mode" today "$index" "${size%x*}" "${size#*x}" "$milli_fps"
        run "$mode" rt "$index" "${size%x*}" "${size#*x}" "$milli_fps"
    done
done
kill -TERM "$lister_pid"
wait "$lister_pid" || true
lister_pid=
echo "rt-process: the registry client: $(cat "$work/lister.out")"
echo "rt-process: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "${modes//,/ }" <<'PY'
import math
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    mode, side, _, *pairs = line.split()
    figures = dict(pair.split("=", 1) for pair in pairs)
    runs.setdefault((mode, side), []).append(int(figures["pts_skipped"]))


def rank_test(a, b):
    """Mann-Whitney U of a against b, and its two-sided p by the normal approximation with ties."""
    pooled = sorted((value, side) for side, values in ((0, a), (1, b)) for value in values)
    ranks, index = {0: 0.0, 1: 0.0}, 0
    ties = 0.0
    while index < len(pooled):
        end = index
        while end < len(pooled) and pooled[end][0] == pooled[index][0]:
            end += 1
        rank = (index + end + 1) / 2
        for _, side in pooled[index:end]:
            ranks[side] += rank
        count = end - index
        ties += count**3 - count
        index = end
    n1, n2 = len(a), len(b)
    u = ranks[0] - n1 * (n1 + 1) / 2
    n = n1 + n2
    variance = n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1)))
    if variance <= 0:
        return u, 1.0
    z = (u - n1 * n2 / 2) / math.sqrt(variance)
    return u, math.erfc(abs(z) / math.sqrt(2))


print()
print("| mode | side | runs | slots lost: total | runs with none | median | mean | max | distribution (lost: runs) |")
print("|---|---|---|---|---|---|---|---|---|")
for mode in sys.argv[2].split():
    for side in ("today", "rt"):
        values = runs.get((mode, side), [])
        if not values:
            continue
        histogram = ", ".join(f"{value}: {values.count(value)}" for value in sorted(set(values)))
        print(f"| {mode} | {side} | {len(values)} | {sum(values)} | {values.count(0)} "
              f"| {statistics.median(values):g} | {statistics.mean(values):.2f} | {max(values)} "
              f"| {histogram} |")
for mode in sys.argv[2].split():
    today, rt = runs.get((mode, "today"), []), runs.get((mode, "rt"), [])
    if today and rt:
        u, p = rank_test(today, rt)
        print(f"\n{mode}: Mann-Whitney U (today against rt) {u:.0f}, two-sided p {p:.3g}")
PY

if [ "$failures" -gt 0 ]; then
    echo "rt-process: $failures failures" >&2
    exit 1
fi
