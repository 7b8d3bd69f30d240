#!/usr/bin/env bash
# Feeds the same camera arrivals to the pacing and to GStreamer's videorate and prints one table,
# ours beside theirs with the ratio (see bench/compare/videorate_compare.cpp).
#
#     bench/compare-videorate.sh [BUILD_DIR] [--seconds N]
#
# BUILD_DIR defaults to build/release; it is configured and the program built when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build=$1
    shift
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target videorate_compare >/dev/null
exec "$build/bench/compare/videorate_compare" "$@"
