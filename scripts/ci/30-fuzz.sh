#!/usr/bin/env bash
# CI stage: each libFuzzer target runs for a bounded time (FUZZ_SECONDS, 60 by
# default) from its seed corpus in fuzz/corpus/, after replaying every saved
# regression input in fuzz/regressions/. A crash, a sanitizer finding, a leak, a
# broken promise (the targets abort) or a hang fails the stage; the input that
# did it is left in $BUILD/artifacts/. See fuzz/README.md for longer runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev

BUILD=${BUILD_FUZZ:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=(server_authorization client_challenge property_ops kit_server answer_forms)
# The sanitizer runtime is linked statically into the fuzz programs (the last
# -static-libsan wins over the top-level -shared-libsan): the shared one must be
# the first library loaded, which libFuzzer's link order does not give.
CXX=clang++ cmake -S . -B "$BUILD" -DZX8_BUILD_FUZZ=ON -DZX8_SANITIZE=address,undefined -DZX8_WERROR=ON \
  -DZX8_BUILD_HOST=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_STANDARD_LIBRARIES=-static-libsan >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/#/zx8_fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$BUILD/artifacts"
for target in "${TARGETS[@]}"; do
  program=$BUILD/fuzz/zx8_fuzz_$target
  if [ -d "fuzz/regressions/$target" ]; then
    echo "-- $target: saved regression inputs"
    "$program" -runs=0 "fuzz/regressions/$target"/*
  fi
  echo "-- $target: ${SECONDS_EACH}s"
  work=$BUILD/corpus/$target  # new inputs land here, not in the repository
  mkdir -p "$work"
  "$program" "$work" "fuzz/corpus/$target" -dict=fuzz/zx8.dict -max_total_time="$SECONDS_EACH" \
    -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" \
    2>"$BUILD/$target.log" || { tail -n 60 "$BUILD/$target.log"; echo "$target: finding, see $BUILD/artifacts/" >&2; exit 1; }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+[[:space:]]+DONE' "$BUILD/$target.log"
done
