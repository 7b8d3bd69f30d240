# Sourced by the browser check and the browser benchmark: the private session with its camera
# portal, Playwright installed, and one camera at a time (the extension or the bare producer),
# each started and stopped by process id.
#
#     browser_session_start BUILD_DIR    the session (CTest's, or one of its own), the portal
#     camera_start ARGS...               the extension, on the simulated BRIO with ARGS
#     producer_start ARGS...             the bare producer with ARGS
#     camera_stop                        whichever of the two runs
#     browser_session_stop               all of it, the session only when it started it
# After browser_session_start, $ctl is the controlling program.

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
    bash "$browser_tests/portal.sh" start "$browser_session"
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

camera_stop() {
    [ -n "$browser_camera_pid" ] || return 0
    kill -TERM "$browser_camera_pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$browser_camera_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$browser_camera_pid" 2>/dev/null || true
    wait "$browser_camera_pid" 2>/dev/null || true
    browser_camera_pid=
}

browser_session_stop() {
    camera_stop
    bash "$browser_tests/portal.sh" stop "$browser_session" || true
    if [ -n "$browser_own_session" ]; then
        bash "$browser_root/tests/support/private-session.sh" stop "$browser_session" || true
        rm -rf "$browser_session"
    fi
}
