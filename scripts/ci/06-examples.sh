#!/usr/bin/env bash
# CI stage: the examples, each its own CMake project, built against the installed
# package only (a temporary prefix), run, and run again under valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake g++ valgrind $(grep -v '^#' scripts/packages.txt)

BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8auth zx8kit zx8-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null

memcheck=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect -q)
for example in examples/*/; do
  name=$(basename "$example")
  echo "-- $name"
  cmake -S "$example" -B "$work/$name" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$work/$name" -j"$(nproc)" >/dev/null
done

echo "-- minimal_host"
"$work/minimal_host/minimal_host" | tee "$work/minimal.out"
grep -q "=> verified alice" "$work/minimal.out"
grep -q "=> refused" "$work/minimal.out"
"${memcheck[@]}" "$work/minimal_host/minimal_host" >/dev/null

echo "-- provision"
store="$work/users.txt"
printf 'open sesame\n' | "$work/provision/provision" "$store" Media alice
printf 'open sesame\n' | "${memcheck[@]}" "$work/provision/provision" "$store" Media bob >/dev/null
# Only the stored digests: a 32-digit line per user, and nowhere the password.
grep -Eq '^alice:[0-9a-f]{32}$' "$store"
grep -Eq '^bob:[0-9a-f]{32}$' "$store"
if grep -q "open sesame" "$store"; then echo "the store holds the password" >&2; exit 1; fi
# Bad input: a name the digest cannot carry, and no password, are refused.
if printf 'pw\n' | "$work/provision/provision" "$store" Media 'a:b' 2>/dev/null; then exit 1; fi
if "$work/provision/provision" "$store" Media carol </dev/null 2>/dev/null; then exit 1; fi
echo "examples: built against the installed package, ran, clean under valgrind"
