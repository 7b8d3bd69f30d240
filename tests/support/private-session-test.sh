#!/usr/bin/env bash
# The private session leaves nothing behind: `stop` ends every service it started, each with its
# whole process group, and a session whose owner was killed before it could say `stop` ends by
# itself. Usage: private-session-test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d /tmp/holvane-session-test.XXXXXX)
trap 'bash "$script" stop "$work/a" 2>/dev/null || true
      bash "$script" stop "$work/b" 2>/dev/null || true
      rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Whether no process is left in the process groups led by the ids given.
groups_empty() {
    local pid
    for pid in "$@"; do
        if pgrep -g "$pid" >/dev/null; then
            return 1
        fi
    done
}
# Waits up to 20 s for it: a session ends within 3 s, the watcher notices its owner within 1.
wait_groups_empty() {
    for _ in $(seq 200); do
        groups_empty "$@" && return 0
        sleep 0.1
    done
    return 1
}

bash "$script" start "$work/a"
read -r -a services < <(cat "$work/a"/{dbus,pipewire,wireplumber,watch}.pid | paste -sd ' ')
[ "${#services[@]}" -eq 4 ] || fail "the session did not record its four processes"
groups_empty "${services[@]}" && fail "the session's services are not running"
bash "$script" stop "$work/a"
wait_groups_empty "${services[@]}" || fail "stop left a process in the groups of ${services[*]}"

# An owner killed before its stop: the watcher ends the session.
bash -c 'bash "$1" start "$2" && exec sleep 600' _ "$script" "$work/b" &
owner=$!
for _ in $(seq 200); do
    [ -f "$work/b/watch.pid" ] && break
    sleep 0.1
done
[ -f "$work/b/watch.pid" ] || fail "the owned session never started"
read -r -a services < <(cat "$work/b"/{dbus,pipewire,wireplumber,watch}.pid | paste -sd ' ')
kill -KILL "$owner"
wait_groups_empty "${services[@]}" ||
    fail "a session whose owner was killed left a process in the groups of ${services[*]}"
echo "private session: nothing left after stop, nor after its owner was killed"
