#!/usr/bin/env bash
# The browser benchmark: first frame after getUserMedia (p50, p95 over 20 opens) and the frame
# rate a page measures, for the extension on the simulated BRIO and for the bare producer, in the
# same private session, one after the other. It prints figures and judges none of them.
#
#     scripts/browser-bench.sh [BUILD_DIR] [OPENS]
#
# Without BUILD_DIR it installs what is needed and builds build/release first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ge 1 ]; then
    build=$(cd "$1" && pwd)
else
    cd "$root"
    bash scripts/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$(nproc)" \
        --target holvane-camera-extension holvane-camera-ctl holvane-bare-producer
    build=$root/build/release
fi
opens=${2:-20}
# shellcheck source=../tests/browser/browser-session.sh
. "$root/tests/browser/browser-session.sh"

browser_session_start "$build"
trap browser_session_stop EXIT

bare_producer() { producer_start --width 1920 --height 1080 --milli-fps 30000; }
chromium_node bare_producer "$root/tests/browser/bench.mjs" --name "bare producer" --opens "$opens"
camera_stop

chromium_node simulated_camera "$root/tests/browser/bench.mjs" --name "extension" --opens "$opens"
