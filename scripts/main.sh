#!/usr/bin/env bash
# Builds the plug-in and the reference host, then runs the end-to-end demo:
# a server and a client on loopback, one right and one wrong password.
# Exits 0 only when both outcomes are as expected.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt)
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX8_BUILD_HOST=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8-host
exec "$BUILD"/zx8-host demo
