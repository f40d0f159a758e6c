#!/usr/bin/env bash
# The module cross-built for Windows with mingw-w64, its exports and imports
# checked, and the whole test suite run under Wine, once in the default locale
# (code page 1252) and once in a Japanese one (code page 932, double-byte). Any
# failure fails the run, except that a test that Wine itself failed (its process
# crashed as it exited after passing, or Wine did not start it) is run once more,
# and said so (scripts/wine-ctest.sh). The CI's Windows stages call it, one per
# architecture.
# Usage: scripts/windows-suite.sh x86_64|i686
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: $0 x86_64|i686}
case "$arch" in
  x86_64) toolchain=cmake/toolchain-mingw-w64.cmake build=${BUILD_WIN:-build-win}
    packages=(g++-mingw-w64-x86-64-posix wine wine64) ;;
  i686) toolchain=cmake/toolchain-mingw-w64-i686.cmake build=${BUILD_WIN32:-build-win32}
    # 32-bit Wine is Debian's i386 package; ensure-packages adds the architecture.
    packages=(g++-mingw-w64-i686-posix wine wine64 wine32:i386) ;;
  *) echo "unknown architecture: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
# clang compiles the MSVC half of the calling-form check.
scripts/ensure-packages.sh cmake make googletest clang "${packages[@]}"

# The README's command, with warnings as errors.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZX8_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ ! -e "$build/tests/windows/msvc_form/zx8_msvc_form_tests.exe" ]; then
  echo "the calling-form check was not built" >&2
  exit 1
fi

# The module must export exactly the two entry points by their plain names and
# import only system DLLs: a host machine has no compiler runtime DLLs.
module=$build/zx8auth.dll
dump=$("$arch-w64-mingw32-objdump" -p "$module")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^\t\[/ {print $NF}' | sort -u | xargs)
imports=$(awk '/DLL Name:/ {print $NF}' <<<"$dump" | sort -u | xargs)
echo "zx8auth.dll ($arch) exports: $exports"
echo "zx8auth.dll ($arch) imports: $imports"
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

# The prefix, made by the tests' own emulator script (tests are listed at test time,
# so the build has not run Wine yet).
export WINEPREFIX=$(realpath "$build")/wineprefix WINEDEBUG=-all
tests/windows/wine-run.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1
# One Wine server for both runs, kept up until the end: a test program that starts
# while a server is shutting down fails at once without output.
wineserver --wait || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k || true' EXIT
# Wine's own service processes start with the first program and outlive it; started
# here, they hold /dev/null rather than a test's output, which CTest waits on.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# ZX8_EXPECT_DOUBLE_BYTE names the mode each run must see, so a locale that has
# no effect under Wine fails the run.
echo "-- tests under Wine ($arch), default locale"
LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 ZX8_EXPECT_DOUBLE_BYTE=0 \
  scripts/wine-ctest.sh "$build" -j"$(nproc)"
echo "-- tests under Wine ($arch), Japanese locale"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 ZX8_EXPECT_DOUBLE_BYTE=1 \
  scripts/wine-ctest.sh "$build" -j"$(nproc)"
