#!/usr/bin/env bash
# Firefox opens Holvane Camera: headless Firefox ESR takes the camera's frames through the camera
# portal while the extension runs on the simulated BRIO, at 1920×1080 and, after set-mode, at
# 1280×720 and 60 fps; the page reads the camera's frame number back from every picture.
#
#     scripts/firefox-check.sh BUILD_DIR
#
# It uses the private session named by HOLVANE_SESSION_DIR (CTest's), or starts one of its own.
# The frames it saves go to $HOLVANE_SCREENSHOTS (default: BUILD_DIR/screenshots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
# shellcheck source=../tests/browser/browser-session.sh
. "$root/tests/browser/browser-session.sh"

browser_session_start "$build"
trap browser_session_stop EXIT

firefox_node simulated_camera --ctl "$ctl" \
    --picture-check "$build/tools/holvane-picture-check/holvane-picture-check" \
    --screenshots "${HOLVANE_SCREENSHOTS:-$build/screenshots}" "$@"
