#!/usr/bin/env bash
# Builds the benchmark binary as the module is built (-O2 with debug information),
# runs every benchmark five times and prints the medians as the tables of
# docs/performance.md, each figure beside its reference from the same run; then the
# RTSP media-session benchmark (bench/rtsp_bench.cpp), ZX8 beside the server's Basic.
# Then the HTTP load benchmark: zx8-host serve beside nginx on loopback
# (bench/http/run_http.py), its table and targets, and the chart
# docs/performance-http.svg drawn from the same run.
# Then the farm benchmark (bench/farm.sh): serve on SQLite, on PostgreSQL, and
# two servers on one PostgreSQL database.
# bench/run.sh --tls runs only the TLS and web-server-front benchmarks (bench/tls/run_tls.py),
# --http only the HTTP part (further arguments go to bench/http/run_http.py, e.g.
# --nice -15 --repeat 5), --farm only the farm part,
# --no-http all but the HTTP and farm parts.
# Other arguments go to the benchmark binary (e.g. --benchmark_filter=Server).
set -euo pipefail
cd "$(dirname "$0")/.."
parts=both
case "${1:-}" in
  --http) parts=http; shift ;;
  --tls) parts=tls; shift ;;
  --farm) parts=farm; shift ;;
  --no-http) parts=micro; shift ;;
esac
# nginx and the plotting package only for the parts that use them.
extra=()
[ "$parts" = micro ] || extra=(nginx-light python3-matplotlib)
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) libbenchmark-dev python3 "${extra[@]}"
BUILD=${BUILD_BENCH:-build-bench}
if [ "$parts" = farm ]; then exec bench/farm.sh; fi
if [ "$parts" = tls ]; then
  BUILD_TLS=${BUILD_BENCH_TLS:-build-bench-tls}
  cmake -S . -B "$BUILD_TLS" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_TLS" -j"$(nproc)" --target zx8-host zx8auth zx8_tls_load zx8_http_load >&2
  exec python3 bench/tls/run_tls.py "$BUILD_TLS"
fi
if [ "$parts" = http ]; then
  BUILD_HTTP=${BUILD_BENCH_HTTP:-build-bench-http}
  cmake -S . -B "$BUILD_HTTP" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_HTTP" -j"$(nproc)" --target zx8-host zx8_http_load zx8_http_floor zx8_http_engine_floor >&2
  # Debian's python3, which has python3-matplotlib, even where another python3 comes first on PATH.
  PYTHON=/usr/bin/python3
  [ -x "$PYTHON" ] || PYTHON=python3
  exec "$PYTHON" bench/http/run_http.py "$BUILD_HTTP" "$@"
fi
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
if [ "$parts" != micro ]; then "$0" --http; fi
if [ "$parts" = both ]; then bench/farm.sh; fi
