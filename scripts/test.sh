#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and passes every test: a
# warnings-as-errors release build with one short pass of every benchmark (which must meet its
# allocation and copy targets), its runtime tests three more times on two busy cores, the same
# tests in a debug build (main-thread assertions on) under AddressSanitizer and
# UndefinedBehaviorSanitizer, again under ThreadSanitizer with the extension's demo, and every
# fuzz target under libFuzzer for a short fixed time.
#
# Every step runs, even after one fails, so one red run shows every fault at once. The run ends
# with a table of the steps (passed or failed, and the seconds each took) and a closing count, and
# exits non-zero when any step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

step_names=()
step_results=()
step_seconds=()
failed_steps=0

# step NAME FUNCTION: runs FUNCTION in a subshell with errexit in force (so its first failing
# command fails the step) and records the outcome; the run itself goes on.
step() {
    local name=$1 function=$2 started=$SECONDS status=0
    echo "=== step: $name"
    set +e
    (
        set -euo pipefail
        "$function"
    )
    status=$?
    set -e
    step_names+=("$name")
    step_seconds+=($((SECONDS - started)))
    if [ "$status" -eq 0 ]; then
        step_results+=(passed)
    else
        step_results+=(failed)
        failed_steps=$((failed_steps + 1))
        echo "=== step failed: $name (exit $status)" >&2
    fi
}

# configure DIR [cmake options...]: every build here treats warnings as errors.
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DHOLVANE_WERROR=ON "$@" >/dev/null
}

format_check() {
    # The checked-in .clang-format is the one style.
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

release_build() {
    # Playwright for the browser check, exactly as package-lock.json pins it.
    (cd tests/browser && npm ci --no-audit --no-fund)
    # Release, as a user builds: its optimiser's warnings are caught here too.
    configure build/release -DCMAKE_BUILD_TYPE=Release -DHOLVANE_PLANTED_PACING_FAULTS=ON
    cmake --build build/release -j "$jobs"
}

release_tests() {
    ctest --test-dir build/release -j "$jobs" --output-on-failure
}

planted_faults() {
    # The picture checks must be able to fail: the release build's test extensions with a pacing
    # fault planted (1: a frame sent twice in a row, 2: a camera frame lost) must each be caught
    # by every client.
    local fault
    for fault in 1 2; do
        bash scripts/picture-check.sh build/release \
            --planted "build/release/extension/holvane-camera-extension-planted-$fault"
    done
}

user_manager_tests() {
    # The extension service against a real systemd user manager, started in a mount namespace of
    # its own (root only; without a user manager that test skips itself).
    if [ "$(id -u)" -eq 0 ]; then
        bash scripts/with-user-systemd.sh \
            build/release/tests/platform/sysext/linux/sysext_linux_tests \
            --gtest_filter='RealUserManager.*:ConfinedExtension.*'
    fi
}

debian_package() {
    # The package, made from the release build and checked by lintian; then, as root only (it
    # goes onto this machine), installed with apt, tried, purged and checked for leftovers.
    local deb
    deb=$(HOLVANE_JOBS=$jobs bash scripts/package.sh build/release | tail -n 1)
    if [ "$(id -u)" -eq 0 ]; then
        bash tests/packaging/installed-package-test.sh "$(dirname "$deb")"
    else
        echo "debian package: not root, so $deb is not installed and tried here"
    fi
}

benchmarks() {
    # A benchmark that crashes, fails or misses its allocation or copy target fails the run. The
    # real-time pacing runs one second per mode here; its timing figures are only printed.
    export HOLVANE_REALTIME_SECONDS=1
    for bench in build/release/bench/*_bench; do
        bash scripts/run-benchmark.sh "$bench" --benchmark_min_time=0.01
    done
    bash bench/compare-videorate.sh build/release --seconds 5
    bash bench/compare-gstreamer.sh build/release --modes default --rounds 1 --seconds 3
    # The browser benchmark, briefly: it fails only when a page gets no camera, never on a figure.
    bash scripts/browser-bench.sh build/release 3
}

# The runtime tests again, three rounds, on two cores beside one busy loop per core, as a loaded
# machine runs them: every round must pass whole. The tests bound time only where a camera that
# stopped would miss the bound, so a failure here is a fault, never the load; nothing is retried.
pinned_runtime_tests() {
    local cores busy=() suites round failed=0
    # The first two of the cores this run may use (0 and 1 on a machine of its own).
    cores=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
    # The suites the runtime test program holds (a parameterised one as Instances/Suite), so that
    # ctest starts its private session too.
    suites=$(build/release/tests/runtime/runtime_tests --gtest_list_tests |
        sed -n 's/^\([A-Za-z_][A-Za-z0-9_/]*\)\.$/\1/p' | paste -sd '|')
    for core in ${cores//,/ }; do
        taskset -c "$core" bash -c 'while :; do :; done' &
        busy+=($!)
    done
    # shellcheck disable=SC2064 # the loops' ids are known now
    trap "kill ${busy[*]} 2>/dev/null || true" EXIT
    for round in 1 2 3; do
        echo "--- pinned runtime tests, round $round of 3"
        if ! taskset -c "$cores" ctest --test-dir build/release --output-on-failure \
            -R "^($suites)\\."; then
            failed=$((failed + 1))
        fi
    done
    echo "pinned runtime tests: $failed of 3 rounds failed"
    [ "$failed" -eq 0 ]
}

# The sanitizer builds keep line tables only (-g1): a report needs each frame's file and line,
# and full debug information costs a fifth to a quarter of their compile time.
asan_build_and_tests() {
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DHOLVANE_SANITIZE=address,undefined -DHOLVANE_BUILD_BENCHMARKS=OFF
    cmake --build build/asan -j "$jobs"
    # Firefox is left to the release build: under the sanitizer's slower camera, headless
    # Firefox ESR 153 has crashed on its own, which says nothing of the camera's.
    ctest --test-dir build/asan -j "$jobs" --output-on-failure -E '^firefox_check$'
}

# The whole suite under ThreadSanitizer, then the extension's demo for a few seconds, on the
# simulated BRIO and on the fake one through the V4L2 back-end: any report fails the run.
# tests/support/tsan.supp names the reports of libraries built without the sanitizer that are
# left out, and why. So are the tests that hold the camera to its real-time frame grid (the kill
# patterns' clean consumers each want 28 of their first 30 frames): the sanitizer makes every
# thread several times slower, so it misses slots that the release build keeps (the release and
# the AddressSanitizer runs check them).
tsan_build() {
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DHOLVANE_SANITIZE=thread \
        -DHOLVANE_BUILD_BENCHMARKS=OFF
    cmake --build build/tsan -j "$jobs"
}

tsan_options() {
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$PWD/tests/support/tsan.supp"
}

tsan_tests() {
    tsan_options
    # The picture checks hold the camera to the grid as well, and their GStreamer client runs
    # uninstrumented GStreamer threads; Firefox as under AddressSanitizer.
    local frame_grid='OnTheExactGrid$|ANewModeWrittenWhileIdleReplacesTheNode|OneKilledLeavesTheOtherEveryFrame|^firefox_check$|^picture_check$|^Extension.FakeBriosPictureStepsThroughPipeWire$|^KillPatterns/Starvation\.'
    ctest --test-dir build/tsan -j "$jobs" --output-on-failure -E "$frame_grid"
}

tsan_demo() {
    tsan_options
    local demo
    demo=$(mktemp -d)
    XDG_CONFIG_HOME=$demo/simulated build/tsan/extension/holvane-camera-extension --simulate --demo 3
    mkdir "$demo/sys"
    HOLVANE_FAKE_SYSFS=$demo/sys HOLVANE_SYSFS_ROOT=$demo/sys XDG_CONFIG_HOME=$demo/fake \
        LD_PRELOAD=build/tsan/platform/av/fake/libholvane-fake-brio.so \
        build/tsan/extension/holvane-camera-extension --demo 3
    rm -rf "$demo"
}

valgrind_frames() {
    # The camera payloads through the converter under valgrind, which sees into libjpeg-turbo.
    bash scripts/valgrind-frames.sh build/release
}

valgrind_consumer() {
    # The benchmarks' PipeWire client leaving while frames flow, under valgrind.
    bash scripts/valgrind-consumer.sh build/release
}

fuzzing() {
    # Every fuzz target as a libFuzzer program (clang, ASan and UBSan) for 30 seconds each; any
    # finding fails the run.
    bash scripts/fuzz.sh 30
}

step "format check" format_check
step "release build" release_build
step "release tests" release_tests
step "planted pacing faults" planted_faults
step "pinned runtime tests" pinned_runtime_tests
step "user manager tests" user_manager_tests
step "debian package" debian_package
step "benchmarks" benchmarks
step "valgrind frames" valgrind_frames
step "valgrind consumer" valgrind_consumer
step "asan build and tests" asan_build_and_tests
step "tsan build" tsan_build
step "tsan tests" tsan_tests
step "tsan demo" tsan_demo
step "fuzzing" fuzzing

echo
printf '%-28s %-7s %8s\n' step result seconds
for i in "${!step_names[@]}"; do
    printf '%-28s %-7s %8d\n' "${step_names[$i]}" "${step_results[$i]}" "${step_seconds[$i]}"
done
echo "steps: $((${#step_names[@]} - failed_steps)) passed, $failed_steps failed"
[ "$failed_steps" -eq 0 ]
