#!/usr/bin/env bash
# The extension without --simulate, end to end, on the preloaded fake BRIO: discovery through
# sysfs and V4L2, the BRIO found at its stored location, its frames converted, paced and received
# by the in-process demo client. Usage: extension-on-fake-brio.sh EXTENSION LIBRARY
set -euo pipefail
extension=$1
library=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The BRIO's location, 0x14200000, is stored as the selected output.
mkdir -p "$work/sys" "$work/config/local.holvane.mac.camera.extension"
echo '{"camera.output.v1": "1:337641472:1920:1080:30000"}' \
    >"$work/config/local.holvane.mac.camera.extension/defaults.json"

status=0
# A sanitizer runtime would want to come first; the preloaded camera carries none.
output=$(HOLVANE_FAKE_SYSFS="$work/sys" HOLVANE_SYSFS_ROOT="$work/sys" \
    XDG_CONFIG_HOME="$work/config" LD_PRELOAD="$library" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    timeout 60 "$extension" --demo 2 2>&1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx 'streaming|1:337641472:1920:1080:30000' <<<"$output" || fail "never streaming"
frames=$(sed -n 's/^summary: frames delivered \([0-9]*\),.*/\1/p' <<<"$output")
[ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "no frames delivered"
