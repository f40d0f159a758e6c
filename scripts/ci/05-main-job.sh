#!/usr/bin/env bash
# CI stage: the README's main-job command, as an operator runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/main.sh
