#!/usr/bin/env bash
# CI stage: the 64-bit Windows module, its exports and imports, and the whole suite
# under Wine in the default and a Japanese (double-byte) locale.
set -euo pipefail
exec "$(dirname "$0")/../windows-suite.sh" x86_64
