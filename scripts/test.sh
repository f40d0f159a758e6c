#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt)
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_RTSP=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
