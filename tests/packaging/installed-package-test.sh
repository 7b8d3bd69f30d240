#!/usr/bin/env bash
# Installs the Debian package on this machine with apt, checks the installed programs as a user
# would meet them, purges the package and checks that none of its files is left. Root only; the
# package must not be installed already (the run would otherwise end by purging someone's copy).
#
#     installed-package-test.sh DEB_FOLDER
#
# The checks: the installed version is the bundle's; `holvane-camera-ctl --version` prints it;
# man finds the pages; the
# installed extension streams a frame to GStreamer's pipewiresrc in a private session; the
# installed setup application starts offscreen from /Applications, which its first request to
# the service manager shows, and keeps running.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(cd "${1:?usage: installed-package-test.sh DEB_FOLDER}" && pwd)
package=holvane-camera
bundle="/Applications/Holvane Camera.app"
extension_bundle="$bundle/Contents/Library/SystemExtensions/local.holvane.mac.camera.extension.systemextension"
export DEBIAN_FRONTEND=noninteractive

state() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
installed() { [ "$(state)" = installed ]; }
if [ -n "$(state)" ] && [ "$(state)" != not-installed ]; then
    echo "installed-package-test: $package is on this machine already; purge it first" >&2
    exit 1
fi

# The private session's sockets need a short path.
scratch=$(mktemp -d -t holvane-pkg.XXXXXX)
session=$scratch/s
pids=()
# Ends the programs this test started, in the order they started.
stop_started() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
cleanup() {
    stop_started
    bash "$source_dir/tests/support/private-session.sh" stop "$session" 2>/dev/null || true
    if [ -n "$(state)" ] && [ "$(state)" != not-installed ]; then
        apt-get purge -y "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Waits up to SECONDS for a command to succeed: far beyond what a working program needs, short
# of what a stuck one would take.
wait_for() {
    local seconds=$1 started=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - started)) -lt "$seconds" ] || return 1
        sleep 0.1
    done
}

(cd "$folder" && apt-get install -y ./holvane-camera_*.deb)
installed || { echo "installed-package-test: apt did not install $package" >&2; exit 1; }
dpkg-query -L "$package" >"$scratch/files"
version=$(dpkg-query -W -f='${Version}' "$package")
echo "installed: $package $version, $(wc -l <"$scratch/files") paths"

# The version: the package's, the bundle's and the extension's are one.
plist_version() {
    sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$1"
}
for plist in "$bundle/Contents/Info.plist" "$extension_bundle/Contents/Info.plist"; do
    [ "$(plist_version "$plist")" = "$version" ] ||
        fail "$plist carries version '$(plist_version "$plist")', the package $version"
done

# The ctl on the PATH prints the package's version.
ctl=/usr/bin/holvane-camera-ctl
[ -f "$ctl" ] && [ -x "$ctl" ] || fail "$ctl is not an installed program"
if ! printed=$("$ctl" --version 2>&1); then
    fail "holvane-camera-ctl --version failed: $printed"
elif ! grep -qF -- "$version" <<<"$printed"; then
    fail "holvane-camera-ctl --version printed '$printed', not the version $version"
else
    echo "checked: holvane-camera-ctl --version: $printed"
fi
for page in holvane-camera-ctl holvane-camera-extension holvane-camera; do
    [ "$(man -w "$page" 2>/dev/null)" = "/usr/share/man/man1/$page.1.gz" ] ||
        fail "man finds no page $page"
done

# The installed extension, started by its link on the PATH as a user would, in a private
# session of its own.
bash "$source_dir/tests/support/private-session.sh" start "$session"
# shellcheck source=/dev/null
source "$session/env"
mkdir -p "$scratch/config" "$scratch/data"
XDG_CONFIG_HOME=$scratch/config /usr/bin/holvane-camera-extension --simulate \
    >"$scratch/extension.log" 2>&1 &
pids+=($!)
node_published() { pw-cli ls Node 2>/dev/null | grep -q 'node.name = "holvane-camera"'; }
if ! wait_for 30 node_published; then
    fail "the installed extension published no node: $(cat "$scratch/extension.log")"
elif ! timeout 60 gst-launch-1.0 -v pipewiresrc target-object=holvane-camera num-buffers=1 \
    ! video/x-raw ! fakesink >"$scratch/gst.log" 2>&1; then
    fail "pipewiresrc took no frame from the installed extension: $(tail -5 "$scratch/gst.log")"
elif ! grep -q 'video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080' \
    "$scratch/gst.log"; then
    fail "pipewiresrc got no 1920x1080 NV12 frame: $(grep caps "$scratch/gst.log" | tail -2)"
else
    echo "checked: the installed extension streamed a 1920x1080 NV12 frame to pipewiresrc"
fi

# The installed setup application, offscreen. Its launch check asks the session bus for the
# systemd user manager only when it runs from /Applications: that call shows it started where
# its location check passes.
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
    "type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner'" \
    >"$scratch/monitor.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q NameAcquired "$scratch/monitor.log" || fail "dbus-monitor did not start"
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
    /usr/bin/holvane-camera >"$scratch/setup.log" 2>&1 &
setup=$!
pids+=("$setup")
# Still running a moment after that request failed (no service manager answers here).
asked() { grep -q 'string "org.freedesktop.systemd1"' "$scratch/monitor.log"; }
if ! wait_for 30 asked; then
    fail "the installed setup application made no request: $(cat "$scratch/setup.log")"
elif ! sleep 1 || ! kill -0 "$setup" 2>/dev/null; then
    fail "the installed setup application ended: $(cat "$scratch/setup.log")"
else
    echo "checked: the installed setup application runs offscreen and asked for the service manager"
fi

stop_started
bash "$source_dir/tests/support/private-session.sh" stop "$session"

# Purged, the package leaves nothing: no file, and no folder that no other package owns.
apt-get purge -y "$package"
[ -z "$(state)" ] || [ "$(state)" = not-installed ] ||
    fail "$package is still known to dpkg after the purge: $(state)"
while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg-query -S "$path" >/dev/null 2>&1 || fail "left behind: the folder $path"
    else
        fail "left behind: $path"
    fi
done <"$scratch/files"

if [ "$failures" -ne 0 ]; then
    echo "installed package: $failures checks failed"
    exit 1
fi
echo "installed package: every check passed"
