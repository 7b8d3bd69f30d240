#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and passes every test: a
# warnings-as-errors release build with one short pass of every benchmark (which must meet its
# allocation and copy targets), the same tests in a debug build (main-thread assertions on) under
# AddressSanitizer and UndefinedBehaviorSanitizer, again under ThreadSanitizer with the
# extension's demo, and every fuzz target under libFuzzer for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The checked-in .clang-format is the one style.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Every build here treats warnings as errors.
configure() { # configure DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -DHOLVANE_WERROR=ON "$@" >/dev/null
}

# Playwright for the browser check, exactly as package-lock.json pins it.
(cd tests/browser && npm ci --no-audit --no-fund)

# Release, as a user builds: its optimiser's warnings are caught here too.
configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure
# The extension service against a real systemd user manager, started in a mount namespace of its
# own (root only; without a user manager that test skips itself).
if [ "$(id -u)" -eq 0 ]; then
    bash scripts/with-user-systemd.sh build/release/tests/platform/sysext/linux/sysext_linux_tests \
        --gtest_filter='RealUserManager.*'
fi
# A benchmark that crashes, fails or misses its allocation or copy target fails the run. The
# real-time pacing runs one second per mode here; its timing figures are only printed.
export HOLVANE_REALTIME_SECONDS=1
for bench in build/release/bench/*_bench; do
    bash scripts/run-benchmark.sh "$bench" --benchmark_min_time=0.01
done
bash bench/compare-videorate.sh build/release --seconds 5
# The browser benchmark, briefly: it fails only when a page gets no camera, never on a figure.
bash scripts/browser-bench.sh build/release 3

configure build/asan -DCMAKE_BUILD_TYPE=Debug -DHOLVANE_SANITIZE=address,undefined \
    -DHOLVANE_BUILD_BENCHMARKS=OFF
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure

# The whole suite under ThreadSanitizer, then the extension's demo for a few seconds, on the
# simulated BRIO and on the fake one through the V4L2 back-end: any report fails the run.
# tests/support/tsan.supp names the reports of libraries built without the sanitizer that are
# left out, and why. So are the tests that hold the camera to its real-time frame grid: the
# sanitizer makes every thread several times slower, so it misses slots that the release build
# keeps (the release and the AddressSanitizer runs check them).
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLVANE_SANITIZE=thread \
    -DHOLVANE_BUILD_BENCHMARKS=OFF
cmake --build build/tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$PWD/tests/support/tsan.supp"
frame_grid='OnTheExactGrid$|ANewModeWrittenWhileIdleReplacesTheNode|OneKilledLeavesTheOtherEveryFrame'
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -E "$frame_grid"
demo=$(mktemp -d)
XDG_CONFIG_HOME=$demo/simulated build/tsan/extension/holvane-camera-extension --simulate --demo 3
mkdir "$demo/sys"
HOLVANE_FAKE_SYSFS=$demo/sys HOLVANE_SYSFS_ROOT=$demo/sys XDG_CONFIG_HOME=$demo/fake \
    LD_PRELOAD=build/tsan/platform/av/fake/libholvane-fake-brio.so \
    build/tsan/extension/holvane-camera-extension --demo 3
rm -rf "$demo"
unset TSAN_OPTIONS

# Then every fuzz target as a libFuzzer program (clang, ASan and UBSan) for 30 seconds each; any
# finding fails the run.
bash scripts/fuzz.sh 30
