#!/usr/bin/env bash
# CI stage: the module cross-built for 64-bit Windows with mingw-w64, its exports
# and imports checked, and the whole test suite run under Wine, once in the
# default locale (code page 1252) and once in a Japanese one (code page 932,
# double-byte). Any failure fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake g++-mingw-w64-x86-64 wine wine64 googletest

BUILD=${BUILD_WIN:-build-win}
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
  -DZX8_WERROR=ON -DZX8_BUILD_HOST=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# The module must export exactly the two entry points by name and import only
# system DLLs: a host machine has no compiler runtime DLLs.
module=$BUILD/zx8auth.dll
dump=$(x86_64-w64-mingw32-objdump -p "$module")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^\t\[/ {print $NF}' | sort -u | xargs)
imports=$(awk '/DLL Name:/ {print $NF}' <<<"$dump" | sort -u | xargs)
echo "zx8auth.dll exports: $exports"
echo "zx8auth.dll imports: $imports"
if [ "$exports" != "PLXCreateInstance PLXShutdown" ]; then
  echo "zx8auth.dll must export exactly PLXCreateInstance and PLXShutdown" >&2
  exit 1
fi
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | user32.dll) ;;
    *) echo "zx8auth.dll imports $dll, which is not a system DLL" >&2; exit 1 ;;
  esac
done

# One Wine server for both runs, kept up until the end: a test program that starts
# while a server is shutting down fails at once without output.
export WINEPREFIX=$(realpath "$BUILD")/wineprefix WINEDEBUG=-all
wineserver --wait || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k || true' EXIT
# Wine's own service processes start with the first program and outlive it; started
# here, they hold /dev/null rather than a test's output, which CTest waits on.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# ZX8_EXPECT_DOUBLE_BYTE names the mode each run must see, so a locale that has
# no effect under Wine fails the run.
echo "-- tests under Wine, default locale"
LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 ZX8_EXPECT_DOUBLE_BYTE=0 \
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
echo "-- tests under Wine, Japanese locale"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 ZX8_EXPECT_DOUBLE_BYTE=1 \
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
