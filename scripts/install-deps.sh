#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Holvane Camera need.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang-format git
    lintian man-db
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libplist-dev libcli11-dev
    qt6-base-dev libgl-dev
    libsdbus-c++-dev libsystemd-dev dbus python3-dbusmock systemd
    libpipewire-0.3-dev pipewire pipewire-bin wireplumber
    libudev-dev libyuv-dev libturbojpeg0-dev libjpeg62-turbo-dev v4l-utils
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
    gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good pipewire-v4l2 ffmpeg
    chromium firefox-esr xdg-desktop-portal dbus-bin libglib2.0-bin
    clang-19 libclang-rt-19-dev
    dbus-user-session
    valgrind procps
)
# The browser check's Playwright runs on Node.js; a machine whose node came from elsewhere keeps it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
fi

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    sudo_if_needed apt-get update
    sudo_if_needed apt-get install -y --no-install-recommends "${missing[@]}"
fi
