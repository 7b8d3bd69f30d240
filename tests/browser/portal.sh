#!/usr/bin/env bash
# The camera portal of a private session, for a headless browser: xdg-desktop-portal with an
# Access back-end declared (its dialog is never needed, the permission being granted beforehand)
# and the permission store, both keeping their data under the session's folder, so nothing of the
# user's own portal permissions or documents is read or written.
#
#     portal.sh start SESSION_DIR    start them; the session's folder is private-session.sh's
#     portal.sh stop SESSION_DIR     stop them, and what the bus started for them, by process id
set -euo pipefail

command=${1:?usage: portal.sh start|stop SESSION_DIR}
session=${2:?usage: portal.sh start|stop SESSION_DIR}
dir=$session/portal
# shellcheck source=/dev/null
. "$session/env"

# What the portal and whatever the bus starts on its behalf (the document portal) must see.
export XDG_DATA_HOME=$dir/data
export XDG_DESKTOP_PORTAL_DIR=$dir/portals
export XDG_CURRENT_DESKTOP=holvane
export GSETTINGS_BACKEND=memory

# The names the bus may hand to processes of ours; each is stopped through its owner's id.
bus_names=(org.freedesktop.portal.Desktop org.freedesktop.portal.Documents
    org.freedesktop.impl.portal.PermissionStore)

bus_call() { # bus_call DEST PATH METHOD ARGS...
    local dest=$1 path=$2 method=$3
    shift 3
    gdbus call --session --timeout 5 --dest "$dest" --object-path "$path" --method "$method" "$@"
}

owner_pid() {
    bus_call org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null |
        sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

# Waits up to ten seconds for a bus name to have an owner.
wait_for_name() {
    for _ in $(seq 100); do
        [ -n "$(owner_pid "$1")" ] && return 0
        sleep 0.1
    done
    echo "portal: $1 did not appear on the bus" >&2
    return 1
}

launch() { # launch NAME COMMAND...
    local name=$1
    shift
    setsid "$@" </dev/null >>"$dir/$name.log" 2>&1 &
}

halt_pid() { # TERM, then KILL after two seconds
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 20); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

case $command in
start)
    "$0" stop "$session" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir/portals" "$dir/data"
    # 1.16 picks a back-end by its UseIn desktops, falling back to any that has the interface.
    cat >"$dir/portals/holvane.portal" <<'EOF'
[portal]
DBusName=org.freedesktop.impl.portal.desktop.holvane
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=holvane
EOF
    dbus-update-activation-environment XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR XDG_DATA_HOME \
        XDG_DESKTOP_PORTAL_DIR XDG_CURRENT_DESKTOP GSETTINGS_BACKEND
    launch permission-store /usr/libexec/xdg-permission-store --replace
    wait_for_name org.freedesktop.impl.portal.PermissionStore
    # The camera for applications outside a sandbox, whose application id is empty.
    bus_call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
        org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera '' "['yes']" \
        >/dev/null
    launch portal /usr/libexec/xdg-desktop-portal --replace
    wait_for_name org.freedesktop.portal.Desktop
    ;;
stop)
    for name in "${bus_names[@]}"; do
        pid=$(owner_pid "$name" || true)
        if [ -n "$pid" ]; then
            halt_pid "$pid"
        fi
    done
    ;;
*)
    echo "portal: unknown command $command" >&2
    exit 2
    ;;
esac
