#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang 19, with AddressSanitizer and
# UndefinedBehaviorSanitizer), and every library with them for clang's checks, warnings as errors
# as in every other build of the test run, and runs each target for a fixed time on a scratch
# copy of its seed corpus, so the repository is never written. Any finding fails the run: a
# target that exits with an error or a signal, or leaves a crash, leak, timeout or out-of-memory
# file. What a target found is kept in BUILD/findings/<target>/ with the end of its log.
#
#     bash scripts/fuzz.sh [SECONDS] [TARGET...]     # 30 s each, every target unless named
#
# The build folder is build/fuzz unless HOLVANE_FUZZ_BUILD names another.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
build=${HOLVANE_FUZZ_BUILD:-build/fuzz}

CXX=clang++-19 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLVANE_FUZZ=ON \
    -DHOLVANE_WERROR=ON -DHOLVANE_BUILD_BENCHMARKS=OFF >/dev/null
# Every library too, the setup application's included: this is the one clang build, and clang's
# lock analysis (an error in any clang build) must see all of the system's own code.
cmake --build "$build" -j "$(nproc)" --target holvane_fuzz_targets holvane_libraries

# The defaults store and the state file sync every write; in memory that costs no fuzzing time.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/holvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# fuzz_one CORPUS: runs the target of one seed corpus; its outcome line goes to stdout, and a
# finding to BUILD/findings/<target>/ and stderr, with a non-zero exit.
fuzz_one() {
    local corpus=$1 name area program work status=0 runs findings
    name=$(basename "$corpus")
    area=$(basename "$(dirname "$(dirname "$corpus")")")
    program="$build/tests/fuzz/$area/$name"
    work="$scratch/$name"
    mkdir -p "$work/corpus" "$work/found"
    cp "$corpus"/* "$work/corpus/"
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/found/" "$work/corpus" >"$work/log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/found")" ]; then
        findings="$build/findings/$name"
        rm -rf "$findings"
        mkdir -p "$findings"
        cp -r "$work/found/." "$findings/"
        tail -n 80 "$work/log" >"$findings/log"
        tail -n 40 "$work/log" >&2
        echo "$name: FOUND something (exit $status); see $findings" >&2
        return 1
    fi
    echo "$name: ${runs:-?} runs in ${seconds} s, nothing found"
}

# One target per core at a time: each is one process on one thread.
running=0
failures=0
for corpus in tests/fuzz/*/corpus/*/; do
    corpus=${corpus%/}
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$(basename "$corpus")"; then
        continue
    fi
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || failures=$((failures + 1))
        running=$((running - 1))
    fi
    fuzz_one "$corpus" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failures=$((failures + 1))
    running=$((running - 1))
done

if [ "$failures" -gt 0 ]; then
    echo "fuzzing found faults in $failures target(s); see $build/findings" >&2
    exit 1
fi
