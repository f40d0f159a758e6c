#!/usr/bin/env bash
# Builds the benchmark binary as the module is built (-O2 with debug information),
# runs every benchmark five times and prints the medians as the tables of
# docs/performance.md, each figure beside its reference from the same run; then the
# RTSP media-session benchmark (bench/rtsp_bench.cpp), ZX8 beside the server's Basic.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=Server).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) libbenchmark-dev python3
BUILD=${BUILD_BENCH:-build-bench}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_RTSP=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8_bench zx8_rtsp_bench >&2
results=$(mktemp --suffix=.json)
trap 'rm -f "$results"' EXIT
"$BUILD"/bench/zx8_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@" >&2
python3 bench/results_table.py "$results"
# The RTSP media sessions: players set up per second and time to the first frame, ZX8 beside Basic.
"$BUILD"/bench/zx8_rtsp_bench
