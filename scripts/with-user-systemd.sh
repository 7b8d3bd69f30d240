#!/usr/bin/env bash
# Runs a command beside a real systemd user manager of its own, on machines that have none (a
# container, a CI runner): in a private mount namespace, where /run is a fresh tmpfs with
# /run/systemd/system in it, a journal of its own, `systemd --user` with its session bus, and
# PipeWire and WirePlumber on that bus, with HOME and XDG_RUNTIME_DIR in a folder under that /run.
# Nothing outside the namespace sees them; every service is stopped when the command ends. Needs
# root (for the namespace). The command finds HOLVANE_PRIVATE_USER_MANAGER=1 in its environment:
# the home folder is a throwaway one, so a test may install the product's own unit there.
#
# HOME is not under /tmp: a unit with PrivateTmp= would not see its own program there.
#
#   bash scripts/with-user-systemd.sh build/release/tests/platform/sysext/linux/sysext_linux_tests \
#       --gtest_filter='RealUserManager.*:ConfinedExtension.*'
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift

mount -t tmpfs tmpfs /run
session=$(mktemp -d /run/holvane-user-systemd.XXXXXX)
# WirePlumber gives up without the folders a login monitor watches.
mkdir -p /run/systemd/system /run/systemd/seats /run/systemd/sessions /run/systemd/users \
    /run/systemd/machines "$session/runtime" "$session/home"
chmod 700 "$session/runtime"
export XDG_RUNTIME_DIR="$session/runtime" HOME="$session/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export HOLVANE_PRIVATE_USER_MANAGER=1
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME PIPEWIRE_RUNTIME_DIR

pids=()
stop() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$session"
}
trap stop EXIT

# Waits up to ten seconds for a command to succeed.
wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    "$@" >/dev/null 2>&1
}

# What the system manager makes at boot and a unit's sandbox mounts over what it hides: an
# inaccessible node of each kind.
inaccessible=/run/systemd/inaccessible
mkdir -p "$inaccessible/dir"
touch "$inaccessible/reg"
mkfifo "$inaccessible/fifo"
mknod "$inaccessible/chr" c 0 0
mknod "$inaccessible/blk" b 0 0
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$inaccessible/sock"
chmod 0000 "$inaccessible"/*

# A journal of the namespace's own, in memory: it neither writes into the machine's journal nor
# reads the kernel's log, and its own messages go to its log file, not to the kernel's.
mkdir -p /run/systemd/journald.conf.d
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\nForwardToKMsg=no\n' \
    >/run/systemd/journald.conf.d/holvane.conf
SYSTEMD_LOG_TARGET=console /lib/systemd/systemd-journald >"$session/journald.log" 2>&1 &
pids+=($!)
if ! wait_for test -S /run/systemd/journal/stdout; then
    echo "systemd-journald did not come up:" >&2
    cat "$session/journald.log" >&2
    exit 1
fi

# The session bus is the manager's own, as on a desktop: its dbus.socket listens on
# $XDG_RUNTIME_DIR/bus. Without that unit (no dbus-user-session), a bus of our own takes the path.
if [ ! -e /usr/lib/systemd/user/dbus.socket ]; then
    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
        >"$session/dbus.log" 2>&1 &
    pids+=($!)
    wait_for test -S "$XDG_RUNTIME_DIR/bus"
fi
/lib/systemd/systemd --user >"$session/systemd.log" 2>&1 &
pids+=($!)
if ! wait_for busctl --user status org.freedesktop.systemd1; then
    echo "systemd --user did not come up:" >&2
    cat "$session/systemd.log" >&2
    exit 1
fi

pipewire >"$session/pipewire.log" 2>&1 &
pids+=($!)
wait_for pw-cli info 0
wireplumber >"$session/wireplumber.log" 2>&1 &
pids+=($!)
wireplumber_ready() { pw-cli ls Client 2>/dev/null | grep -qi wireplumber; }
if ! wait_for wireplumber_ready; then
    echo "PipeWire and WirePlumber did not come up:" >&2
    cat "$session/pipewire.log" "$session/wireplumber.log" >&2
    exit 1
fi

status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "with-user-systemd: the command failed ($status); the journal's last lines:" >&2
    journalctl --no-pager -n 60 >&2 || true
fi
exit "$status"
