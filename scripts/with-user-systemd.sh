#!/usr/bin/env bash
# Runs a command beside a real systemd user manager of its own, on machines that have none (a
# container, a CI runner): in a private mount namespace, where /run is a fresh tmpfs with
# /run/systemd/system in it, a private session bus and `systemd --user` on it, with HOME and
# XDG_RUNTIME_DIR in a temporary folder. Nothing outside the namespace sees them; both services
# are stopped when the command ends. Needs root (for the namespace).
#
#   bash scripts/with-user-systemd.sh build/release/tests/platform/sysext/linux/sysext_linux_tests \
#       --gtest_filter='RealUserManager.*'
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift

session=$(mktemp -d /tmp/holvane-user-systemd.XXXXXX)
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system "$session/runtime" "$session/home"
chmod 700 "$session/runtime"
export XDG_RUNTIME_DIR="$session/runtime" HOME="$session/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
unset XDG_DATA_HOME XDG_CONFIG_HOME

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$session/dbus.log" 2>&1 &
bus=$!
manager=
stop() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null || true
    kill "$bus" 2>/dev/null && wait "$bus" 2>/dev/null || true
    rm -rf "$session"
}
trap stop EXIT

for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/bus" ] && break
    sleep 0.1
done
/lib/systemd/systemd --user >"$session/systemd.log" 2>&1 &
manager=$!
for _ in $(seq 100); do
    busctl --user status org.freedesktop.systemd1 >/dev/null 2>&1 && break
    sleep 0.1
done
if ! busctl --user status org.freedesktop.systemd1 >/dev/null 2>&1; then
    echo "systemd --user did not come up:" >&2
    cat "$session/systemd.log" >&2
    exit 1
fi
"$@"
