#!/usr/bin/env bash
# The benchmarks' PipeWire client under valgrind's memcheck, reading the bare producer and leaving
# while its frames still flow, a few times over. Valgrind runs one thread at a time, so the
# client's loop thread lags behind PipeWire's data thread, and whatever a stream being destroyed
# leaves queued for that loop is nearly always still there: a use of the freed stream, which a
# release run only now and then crashes on, is an error here every time. Any error fails the run.
#
#     bash scripts/valgrind-consumer.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-3}
consumer=$build/bench/compare/compare_consumer
bare=$build/tests/runtime/producer/holvane-bare-producer
for program in "$consumer" "$bare"; do
    if [ ! -x "$program" ]; then
        echo "valgrind-consumer: no $program; build $build first" >&2
        exit 1
    fi
done
# shellcheck source=tests/support/session-work.sh
source tests/support/session-work.sh
session_work valgrind
"$bare" --width 640 --height 480 --milli-fps 120000 --node-name holvane-valgrind-bare \
    2>"$work/bare.log" &
producer_pid=$!
for run in $(seq "$runs"); do
    valgrind --quiet --error-exitcode=99 "$consumer" --target holvane-valgrind-bare \
        --pid "$producer_pid" --milli-fps 120000 --seconds 0.5 --settle 0
    echo "valgrind-consumer: run $run of $runs ran clean"
done
