#!/usr/bin/env bash
# CI stage: the 32-bit (x86) Windows module, its exports and imports, and the whole
# suite under 32-bit Wine in the default and a Japanese (double-byte) locale.
set -euo pipefail
exec "$(dirname "$0")/../windows-suite.sh" i686
