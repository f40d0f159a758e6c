#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, the emulator of the
# cross build's tests. The prefix is made on first use, under a lock, because
# CTest and test discovery start several programs at once.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
prefix=$(realpath -m "$1")  # Wine wants it absolute
shift
export WINEPREFIX=$prefix WINEDEBUG=-all
ready=$prefix/.zx8-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
