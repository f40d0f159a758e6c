#!/usr/bin/env bash
# Builds the benchmark binary and runs every benchmark briefly: proves that they build,
# that each exchange they time still gives the outcome it checks before timing, and that
# they run to the end; then the HTTP load benchmark for one short round (serve beside
# nginx at 16 clients, the client-bound check included), which fails when a request or
# an authenticated pair does not get its answer. The figures of so short a run are not the ones to quote; for those
# run bench/run.sh on a quiet machine.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=MD5).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) libbenchmark-dev python3 nginx-light
BUILD=${BUILD_BENCH:-build-bench}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_RTSP=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8_bench zx8_rtsp_bench zx8-host zx8_http_load zx8_http_floor \
  zx8_http_engine_floor
results=$(mktemp --suffix=.json)
trap 'rm -f "$results"' EXIT
"$BUILD"/bench/zx8_bench --benchmark_min_time=0.01 --benchmark_out="$results" --benchmark_out_format=json "$@"
# A benchmark whose exchange did not give the expected outcome skips with an error.
python3 - "$results" <<'PY'
import json, sys
failed = [b["name"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("benchmarks that reported an error: " + ", ".join(failed))
PY
# The RTSP benchmark, one short round: it fails when a player does not play.
"$BUILD"/bench/zx8_rtsp_bench --players 16 --rounds 1
# The HTTP load benchmark, one round of 0.3 s a point.
python3 bench/http/run_http.py "$BUILD" --short
