#!/usr/bin/env bash
# Builds the Debian packages zx8auth, zx8auth-dev and zx8-host into build-deb/
# (or $BUILD): a release build of the module, the kit and the reference host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) dpkg-dev
BUILD=${BUILD:-build-deb}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZX8_BUILD_TESTS=OFF -DZX8_RTSP=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
(cd "$BUILD" && cpack -G DEB >/dev/null)
ls "$BUILD"/*.deb
