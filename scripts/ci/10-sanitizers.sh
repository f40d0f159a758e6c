#!/usr/bin/env bash
# CI stage: the whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, leak detection on. The module that the binary-interface
# tests load is built with the same flags and shares the test programs' sanitizer
# runtime. Any finding aborts the test that made it, which fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev

BUILD=${BUILD_ASAN:-build-asan}
# -shared-libsan links the runtime as a library that is not on the loader's path.
RUNTIME_DIR=$(clang++ --print-runtime-dir)
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1

CXX=clang++ cmake -S . -B "$BUILD" -DZX8_SANITIZE=address,undefined -DZX8_WERROR=ON -DZX8_BUILD_HOST=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_BUILD_RPATH="$RUNTIME_DIR" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
