# Sourced by the browser check and the browser benchmark: the private session with its camera
# portal, Playwright installed, and one camera at a time (the extension or the bare producer),
# each started and stopped by process id.
#
#     browser_session_start BUILD_DIR    the session (CTest's, or one of its own), the portal
#     camera_start ARGS...               the extension, on the simulated BRIO with ARGS
#     producer_start ARGS...             the bare producer with ARGS
#     camera_stop                        whichever of the two runs
#     chromium_node START SCRIPT ARGS... a Chromium script with a camera START has started
#     firefox_node START ARGS...         firefox.mjs with a camera START has started
#     browser_session_stop               all of it, the session only when it started it
# After browser_session_start, $ctl is the controlling program.
#
# The camera portal is xdg-desktop-portal with an Access back-end declared (its dialog is never
# needed: the permission is granted beforehand) and the permission store, both keeping their data
# in this run's folder, so nothing of the user's own portal permissions or documents is touched.

browser_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
browser_tests=$browser_root/tests/browser
browser_own_session=
browser_camera_pid=

# Playwright as package-lock.json pins it; a browser of its own is never downloaded.
browser_install_playwright() {
    local installed=$browser_tests/node_modules/playwright-core/package.json
    local wanted
    wanted=$(node -p "require('$browser_tests/package-lock.json').packages['node_modules/playwright-core'].version")
    if [ ! -f "$installed" ] || [ "$(node -p "require('$installed').version")" != "$wanted" ]; then
        (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    fi
}

# Waits up to ten seconds for a command to succeed.
browser_wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "browser session: gave up waiting for: $*" >&2
    return 1
}

browser_halt() { # TERM, then KILL after five seconds
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

browser_bus_call() { # browser_bus_call DEST PATH METHOD ARGS...
    local dest=$1 path=$2 method=$3
    shift 3
    gdbus call --session --timeout 5 --dest "$dest" --object-path "$path" --method "$method" "$@"
}

browser_bus_owner() {
    browser_bus_call org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null |
        sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

browser_name_owned() { [ -n "$(browser_bus_owner "$1")" ]; }

browser_portal_start() {
    local dir=$browser_work/portal
    mkdir -p "$dir/portals" "$dir/data"
    # 1.16 picks a back-end by its UseIn desktops, falling back to any that has the interface.
    printf '%s\n' '[portal]' 'DBusName=org.freedesktop.impl.portal.desktop.holvane' \
        'Interfaces=org.freedesktop.impl.portal.Access;' 'UseIn=holvane' \
        >"$dir/portals/holvane.portal"
    # What the portal, and whatever the bus starts on its behalf (the document portal), see.
    local portal_env=("XDG_DATA_HOME=$dir/data" "XDG_DESKTOP_PORTAL_DIR=$dir/portals"
        XDG_CURRENT_DESKTOP=holvane GSETTINGS_BACKEND=memory)
    dbus-update-activation-environment XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR "${portal_env[@]}"
    env "${portal_env[@]}" setsid /usr/libexec/xdg-permission-store --replace </dev/null \
        >>"$dir/permission-store.log" 2>&1 &
    browser_wait_for browser_name_owned org.freedesktop.impl.portal.PermissionStore
    # The camera for applications outside a sandbox, whose application id is empty.
    browser_bus_call org.freedesktop.impl.portal.PermissionStore \
        /org/freedesktop/impl/portal/PermissionStore \
        org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera '' "['yes']" \
        >/dev/null
    env "${portal_env[@]}" setsid /usr/libexec/xdg-desktop-portal --replace </dev/null \
        >>"$dir/portal.log" 2>&1 &
    browser_wait_for browser_name_owned org.freedesktop.portal.Desktop
}

# The portal, the permission store and the document portal the bus may have started for them,
# each stopped through its bus name's owner.
browser_portal_stop() {
    local name pid
    for name in org.freedesktop.portal.Desktop org.freedesktop.portal.Documents \
        org.freedesktop.impl.portal.PermissionStore; do
        pid=$(browser_bus_owner "$name" || true)
        if [ -n "$pid" ]; then
            browser_halt "$pid"
        fi
    done
}

browser_session_start() {
    local build=$1
    ctl=$build/tools/holvane-camera-ctl/holvane-camera-ctl
    browser_extension=$build/extension/holvane-camera-extension
    browser_producer=$build/tests/runtime/producer/holvane-bare-producer
    browser_install_playwright
    if [ -n "${HOLVANE_SESSION_DIR:-}" ]; then
        browser_session=$HOLVANE_SESSION_DIR
    else
        # Short, because a socket's path must stay under 108 bytes.
        browser_session=$(mktemp -d /tmp/holvane-browser-XXXXXX)
        browser_own_session=yes
        bash "$browser_root/tests/support/private-session.sh" start "$browser_session"
    fi
    # shellcheck source=/dev/null
    . "$browser_session/env"
    browser_work=$browser_session/browser
    rm -rf "$browser_work"
    mkdir -p "$browser_work/config"
    browser_portal_start
}

browser_node_published() { pw-cli ls Node 2>/dev/null | grep -q 'node.name = "holvane-camera"'; }

# The extension keeps its mode in a defaults file of this run's own, so neither the user's nor
# another test's choice is read or changed.
camera_start() {
    XDG_CONFIG_HOME=$browser_work/config setsid "$browser_extension" "$@" </dev/null \
        >>"$browser_work/extension.log" 2>&1 &
    browser_camera_pid=$!
    browser_wait_for "$ctl" status
    browser_wait_for browser_node_published
}

producer_start() {
    setsid "$browser_producer" "$@" </dev/null >>"$browser_work/producer.log" 2>&1 &
    browser_camera_pid=$!
    browser_wait_for browser_node_published
}

# chromium_node START SCRIPT ARGS...: one of the Chromium scripts under node, with a camera that
# the command START has just started, on a fresh defaults file. Chromium's own PipeWire capture
# (WebRTC's) can stop on its race checker as it starts a camera: when its thread is held up
# between giving back the PipeWire loop's lock and leaving its checked section, the loop's thread
# runs a callback in that gap. The camera can neither cause nor avoid it; on two busy cores it
# came once in about ten runs. Chromium's log (which Playwright prints with DEBUG=pw:browser)
# shows the line; a failed run with that line says so and runs once more, in a fresh browser with
# a fresh camera. Any other failure, or the same crash twice, fails.
chromium_node() {
    local start=$1 log=$browser_work/chromium.log status attempt
    shift
    for attempt in 1 2; do
        camera_stop
        rm -rf "$browser_work/config"
        mkdir -p "$browser_work/config"
        "$start"
        status=0
        DEBUG=pw:browser node "$@" 2>"$log" || status=$?
        grep -v ' pw:browser ' "$log" >&2 || true
        [ "$status" -eq 0 ] && return 0
        echo "browser session: the end of Chromium's log:" >&2
        grep ' pw:browser ' "$log" | tail -n 40 >&2 || true
        if ! grep -q 'FATAL:.*video_capture_pipewire.cc' "$log" ||
            ! grep -q 'Check failed: !race_checker' "$log"; then
            return "$status"
        fi
        grep -E 'FATAL:.*video_capture_pipewire.cc|Check failed: !race_checker' "$log" >&2
        echo "browser session: Chromium's PipeWire capture stopped on its own race check" \
            "(run $attempt of 2)" >&2
    done
    return "$status"
}

# firefox_node START ARGS...: firefox.mjs under node with ARGS, with a camera that the command
# START has just started, on a fresh defaults file. Firefox's PipeWire client library can run a
# frame's queued call on a stream Firefox has just freed as it stops its camera, and its parent
# process dies (firefox-crash.mjs tells that crash by its report); and its WebRTC capture can stop
# on its race checker, as Chromium's does (told by its log). firefox.mjs exits 3 when those
# crashes alone failed its pages and names them; those pages run once more, in a fresh browser
# with a fresh camera. Any other failure, or the same crash twice, fails.
firefox_node() {
    local start=$1 log=$browser_work/firefox.log status attempt pages=()
    shift
    for attempt in 1 2; do
        camera_stop
        rm -rf "$browser_work/config" "$browser_work/firefox-crashes"
        mkdir -p "$browser_work/config"
        "$start"
        status=0
        node "$browser_tests/firefox.mjs" "$@" --crashes "$browser_work/firefox-crashes" \
            "${pages[@]}" >"$log" 2>&1 || status=$?
        cat "$log"
        [ "$status" -eq 3 ] && [ "$attempt" -eq 1 ] || return "$status"
        read -r -a pages < <(sed -n \
            "s/^firefox: failed only by Firefox's own crash in its PipeWire stream: //p" "$log")
        [ "${#pages[@]}" -gt 0 ] || return "$status"
        grep -a "Firefox's own crash in its PipeWire stream (" "$log" >&2 || true
        echo "browser session: Firefox crashed in its own PipeWire stream at ${pages[*]}" \
            "(run 1 of 2); that runs once more" >&2
        pages=("${pages[@]/#/--only=}")
    done
    return "$status"
}

simulated_camera() { camera_start --simulate; }

camera_stop() {
    [ -n "$browser_camera_pid" ] || return 0
    if ! kill -0 "$browser_camera_pid" 2>/dev/null; then
        local status=0
        wait "$browser_camera_pid" 2>/dev/null || status=$?
        echo "browser session: the camera had ended by itself, exit status $status" >&2
    fi
    browser_halt "$browser_camera_pid"
    wait "$browser_camera_pid" 2>/dev/null || true
    browser_camera_pid=
}

browser_session_stop() {
    camera_stop
    browser_portal_stop
    if [ -n "$browser_own_session" ]; then
        bash "$browser_root/tests/support/private-session.sh" stop "$browser_session" || true
        rm -rf "$browser_session"
    fi
}
