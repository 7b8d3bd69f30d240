#!/usr/bin/env bash
# Replays the camera-payload fuzz corpus, and a bounded run of mutations of it, under valgrind's
# memcheck: the system's libjpeg-turbo and libyuv are built without the sanitizers, so only
# valgrind sees a read or write of theirs outside a block. Any error fails the run.
#
#     bash scripts/valgrind-frames.sh [BUILD_DIR] [MUTATIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mutations=${2:-20000}
target=$build/tests/fuzz/av/frame_payload_fuzz
if [ ! -x "$target" ]; then
    echo "valgrind-frames: no $target; build $build first" >&2
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A crash leaves its input in the scratch folder; keep it where the fuzz findings go.
valgrind --quiet --error-exitcode=99 --track-origins=yes \
    "$target" -runs="$mutations" -artifact_prefix="$scratch/" \
    tests/fuzz/av/corpus/frame_payload_fuzz || {
    status=$?
    mkdir -p "$build/valgrind-findings"
    cp "$scratch"/crash-* "$build/valgrind-findings/" 2>/dev/null || true
    exit "$status"
}
echo "valgrind-frames: the corpus and $mutations mutations of it ran clean"
