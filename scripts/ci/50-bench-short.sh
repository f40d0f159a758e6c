#!/usr/bin/env bash
# Builds the benchmark binary and runs every benchmark briefly: proves that they build
# and run to the end. The figures of so short a run are not the ones to quote; for
# those run "$BUILD"/bench/zx8_bench with no arguments on a quiet machine.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=MD5).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) libbenchmark-dev
BUILD=${BUILD_BENCH:-build-bench}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8_bench
"$BUILD"/bench/zx8_bench --benchmark_min_time=0.01 "$@"
