#!/usr/bin/env bash
# CI stage: the whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, leak detection on: the plug-in, the kit, and the
# reference host's programs (serve, get, user, auth-serve) with their tests, run
# as child processes. The module that the binary-interface tests load is built with
# the same flags and shares the test programs' sanitizer runtime. Any finding aborts
# the test that made it, which fails the stage.
#
# The RTSP parts (rtsp-serve, play) are left out: GLib allocates its type and quark
# tables once at load and never frees them, which LeakSanitizer reports in every
# GStreamer process, and Debian's GLib carries no symbols to suppress those alone;
# a suppression of the whole library would also hide every GLib object our code
# leaked. No suppressions are used.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt)

BUILD=${BUILD_ASAN:-build-asan}
# -shared-libsan links the runtime as a library that is not on the loader's path.
RUNTIME_DIR=$(clang++ --print-runtime-dir)
# verify_asan_link_order=0: two tests preload a library into zx8-host (faketime, to
# shift its clock; a fault injector for accept()), which puts it before the runtime
# in the load order. Both call through to the next definition, the runtime's.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1

CXX=clang++ cmake -S . -B "$BUILD" -DZX8_SANITIZE=address,undefined -DZX8_WERROR=ON -DZX8_RTSP=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_BUILD_RPATH="$RUNTIME_DIR" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
