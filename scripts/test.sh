#!/usr/bin/env bash
# Installs what is needed, builds everything and passes every test: a warnings-as-errors build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the real dispatch queues
# under ThreadSanitizer, and one short pass of every benchmark so that they keep working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

build build/release
ctest --test-dir build/release -j "$jobs" --output-on-failure
for bench in build/release/bench/*_bench; do
    [ -x "$bench" ] && "$bench" --benchmark_min_time=0.01 >/dev/null
done

build build/asan -DHOLVANE_SANITIZE=address,undefined -DHOLVANE_BUILD_BENCHMARKS=OFF
ctest --test-dir build/asan -j "$jobs" --output-on-failure

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLVANE_SANITIZE=thread \
    -DHOLVANE_BUILD_BENCHMARKS=OFF -DHOLVANE_BUILD_SETUP=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target dispatch_tests
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -R '^Real'
