#!/usr/bin/env bash
# CI stage: the whole test suite built with g++ and run under valgrind memcheck.
# Every memory error and every leak (definite, indirect or possible) makes
# valgrind exit with 1, which fails that test and the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh cmake g++ valgrind libgtest-dev libgmock-dev libssl-dev

BUILD=${BUILD_VALGRIND:-build-valgrind}
CXX=g++ cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_HOST=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# nouserintercepts: the allocation-failure tests replace operator new themselves;
# valgrind must track the blocks they take from malloc, not swap their operator out.
options=(
  --error-exitcode=1
  --leak-check=full
  --show-leak-kinds=definite,indirect,possible
  --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes
  --soname-synonyms=somalloc=nouserintercepts
)
ctest --test-dir "$BUILD" -T memcheck --output-on-failure -j"$(nproc)" \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="${options[*]}"
