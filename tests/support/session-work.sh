# Sourced by the scripts that run their programs in a private session of their own.
# `session_work NAME` makes a short work folder ($work) with the session in it and takes the
# session's environment. At exit the script kills whatever is left of $producer_pid and of the pids
# in session_pids, stops the session and removes the folder.
producer_pid=
session_pids=()

session_work_cleanup() {
    local pid
    for pid in "$producer_pid" "${session_pids[@]}"; do
        if [ -n "$pid" ]; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    bash tests/support/private-session.sh stop "$work/session" || true
    rm -rf "$work"
}

session_work() { # session_work NAME
    # Short, because the session's sockets live in it and a socket's path must stay under 108
    # bytes.
    work=$(mktemp -d "/tmp/holvane-$1.XXXXXX")
    trap session_work_cleanup EXIT
    bash tests/support/private-session.sh start "$work/session"
    # shellcheck disable=SC1091 # written by private-session.sh just now
    source "$work/session/env"
}
