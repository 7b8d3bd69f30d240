#!/usr/bin/env bash
# Installs what is needed, builds the extension and runs it on the simulated BRIO with an
# in-process client that streams for a few seconds and prints every status it sees.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target holvane-camera-extension
exec build/release/extension/holvane-camera-extension --simulate --demo "${1:-5}"
