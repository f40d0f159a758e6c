#!/usr/bin/env bash
# CI stage: every C++ source is formatted with the committed .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/ensure-packages.sh clang-format
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
