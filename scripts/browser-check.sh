#!/usr/bin/env bash
# A real browser opens Holvane Camera: headless Chromium, driven by Playwright, takes the
# camera's frames through the camera portal while the extension runs on the simulated BRIO.
#
#     scripts/browser-check.sh [BUILD_DIR]
#
# Without BUILD_DIR it installs what is needed and builds build/release first. It uses the
# private session named by HOLVANE_SESSION_DIR (CTest's), or starts one of its own and stops it
# at the end. Screenshots go to $HOLVANE_SCREENSHOTS (default: BUILD_DIR/screenshots);
# HOLVANE_CHROMIUM chooses the browser (default: chromium on the PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ge 1 ]; then
    build=$(cd "$1" && pwd)
    shift
else
    cd "$root"
    bash scripts/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$(nproc)" --target holvane-camera-extension holvane-camera-ctl
    build=$root/build/release
fi
# shellcheck source=../tests/browser/browser-session.sh
. "$root/tests/browser/browser-session.sh"

browser_session_start "$build"
trap browser_session_stop EXIT

chromium_node simulated_camera "$root/tests/browser/check.mjs" --ctl "$ctl" \
    --picture-check "$build/tools/holvane-picture-check/holvane-picture-check" \
    --screenshots "${HOLVANE_SCREENSHOTS:-$build/screenshots}" "$@"
