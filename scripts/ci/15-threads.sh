#!/usr/bin/env bash
# CI stage: the thread test (references taken and dropped on many threads at once)
# built with clang under ThreadSanitizer. A reported race, or an object destroyed
# twice or too early, fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev

BUILD=${BUILD_TSAN:-build-tsan}
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# clang 14's shared ThreadSanitizer runtime crashes when libstdc++ initialises
# before it; linked statically (the last -static-libsan wins over the top-level
# -shared-libsan) it starts first. The module the kit's tests load is built with
# the same flags and reaches the runtime of the program that loads it.
CXX=clang++ cmake -S . -B "$BUILD" -DZX8_SANITIZE=thread -DZX8_WERROR=ON -DZX8_BUILD_HOST=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_STANDARD_LIBRARIES=-static-libsan >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8_thread_tests zx8_kit_tests
"$BUILD"/tests/threads/zx8_thread_tests
# The host kit, all of it: one Server and one Client shared by many threads, stores answering
# from threads of their own.
"$BUILD"/tests/kit/zx8_kit_tests

