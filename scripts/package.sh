#!/usr/bin/env bash
# Builds the Debian package, holvane-camera_<version>_amd64.deb, and checks it with lintian: no
# error may remain beyond what the package's own override explains.
#
#     bash scripts/package.sh [BUILD_DIR]
#
# BUILD_DIR (default build/package) is configured as a Release build when it has not been
# configured yet; an existing one, such as build/release, is packaged as it is. The package's path
# is the one line on standard output; what the build and lintian say goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}

if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DHOLVANE_BUILD_BENCHMARKS=OFF >/dev/null
fi
bundle_dir=$(sed -n 's/^HOLVANE_BUNDLE_INSTALL_DIR:STRING=//p' "$dir/CMakeCache.txt")
if [[ $bundle_dir != /* ]]; then
    echo "package.sh: $dir installs the bundle under the prefix ($bundle_dir), where its" \
        "location check fails; configure it with -DHOLVANE_BUNDLE_INSTALL_DIR=/Applications" >&2
    exit 1
fi
# Only what the package holds, not the tests and benchmarks.
cmake --build "$dir" -j "${HOLVANE_JOBS:-$(nproc)}" --target holvane-camera-ctl \
    holvane-camera holvane-camera-extension holvane-camera-bundle holvane-packaging-data >&2

rm -f "$dir"/holvane-camera_*.deb
# CMAKE_SKIP_INSTALL_ALL_DEPENDENCY spares cpack from building everything else first; the build
# folder gets its usual install back afterwards, which builds before it installs.
cmake "$dir" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
trap 'cmake "$dir" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=OFF >/dev/null' EXIT
(cd "$dir" && cpack -G DEB >/dev/null)
packages=("$dir"/holvane-camera_*_amd64.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "package.sh: cpack made no single holvane-camera_*_amd64.deb in $dir" >&2
    exit 1
fi
deb=${packages[0]}

# lintian reads the override from the package itself.
lintian --fail-on error --info "$deb" >&2
echo "$deb"
