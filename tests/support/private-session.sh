#!/usr/bin/env bash
# A private desktop session for the runtime tests and the demo: its own D-Bus session bus,
# PipeWire and WirePlumber, all under one folder, so nothing of the user's own session is touched.
#
#     private-session.sh start DIR       start the bus, PipeWire and WirePlumber; DIR/env holds the
#                                        variables a client needs
#     private-session.sh stop DIR        stop them, in reverse order, by process id
#     private-session.sh restart-pipewire DIR
#                                        stop PipeWire and WirePlumber and start them again, the bus
#                                        staying up
#
# Each service runs in a process group of its own, and stopping one ends its whole group, so what
# the bus starts on demand goes with it. The process that ran `start` (CTest, a test, a script)
# owns the session: a watcher stops it once that process has gone, so a run that is killed or
# times out before it says `stop` leaves nothing behind.
set -euo pipefail

command=${1:?usage: private-session.sh start|stop|restart-pipewire DIR}
dir=${2:?usage: private-session.sh start|stop|restart-pipewire DIR}

environment() {
    export XDG_RUNTIME_DIR=$dir/runtime
    export XDG_CONFIG_HOME=$dir/config
    export XDG_STATE_HOME=$dir/state
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
}

# Waits up to ten seconds for a command to succeed.
wait_for() {
    local tries=100
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            echo "private-session: gave up waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}

running() { [ -f "$dir/$1.pid" ] && kill -0 "$(cat "$dir/$1.pid")" 2>/dev/null; }

launch() { # launch NAME COMMAND...
    local name=$1
    shift
    setsid "$@" </dev/null >>"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
}

halt() { # halt NAME: TERM to its process group, then KILL after two seconds
    running "$1" || { rm -f "$dir/$1.pid"; return 0; }
    local pid
    pid=$(cat "$dir/$1.pid")
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 20); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/$1.pid"
}

# Stops the session once the process OWNER has gone; the watcher is itself a service of the
# session's, which `stop` ends first.
watch_owner() { # watch_owner OWNER
    while kill -0 "$1" 2>/dev/null; do
        sleep 1
    done
    rm -f "$dir/watch.pid"
    "$0" stop "$dir"
}

wireplumber_ready() { pw-cli ls Client 2>/dev/null | grep -qi wireplumber; }

start_pipewire() {
    launch pipewire pipewire
    wait_for pw-cli info 0
    launch wireplumber wireplumber
    wait_for wireplumber_ready
}

case $command in
start)
    "$0" stop "$dir" 2>/dev/null || true
    mkdir -p "$dir"
    rm -rf "$dir/runtime" "$dir/config" "$dir/state"
    mkdir -m 0700 "$dir/runtime"
    mkdir -p "$dir/config" "$dir/state"
    environment
    launch dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
    wait_for test -S "$dir/bus"
    start_pipewire
    {
        echo "export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'"
        echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
        echo "export PIPEWIRE_RUNTIME_DIR='$PIPEWIRE_RUNTIME_DIR'"
    } >"$dir/env"
    launch watch bash "$0" watch "$dir" "$PPID"
    ;;
watch)
    watch_owner "${3:?usage: private-session.sh watch DIR OWNER}"
    ;;
restart-pipewire)
    environment
    halt wireplumber
    halt pipewire
    start_pipewire
    ;;
stop)
    halt watch
    halt wireplumber
    halt pipewire
    halt dbus
    ;;
*)
    echo "private-session: unknown command $command" >&2
    exit 2
    ;;
esac
