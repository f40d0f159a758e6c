#!/usr/bin/env bash
# Runs a cross build's tests under Wine with CTest, the Windows suite's runner.
#
# 32-bit Wine can crash itself while a test program exits: under load, a thread it
# starts late is stopped by the process's termination before its thread data is set
# up, and its signal handler faults (cores show that thread in Wine's own ntdll.so,
# the main thread in NtTerminateProcess or exit(), no frame of the program). The
# Unix process then dies of SIGSEGV although the test has passed. A fault in the
# program's own code is a Windows exception instead: Wine ends the program with an
# exit code and a backtrace, which CTest reports as a failure, never as SEGFAULT.
#
# Wine can also fail to start a program at all: its loader hands the path to its own
# start.exe, which under load has answered "ShellExecuteEx failed: Internal error."
# and exited before the test program ran a line of its own.
#
# So a test whose process died of SIGSEGV after its output had reached Google Test's
# final PASSED line, or whose output is that start failure with no test run, is run
# once more, and the rerun is reported. Any other failure, or a failure of the rerun,
# fails the run.
# Usage: scripts/wine-ctest.sh BUILD [CTEST OPTIONS...]
set -euo pipefail
build=${1:?usage: $0 BUILD [CTEST OPTIONS...]}
shift
temporary=$build/Testing/Temporary
mkdir -p "$temporary"
console=$temporary/wine-ctest-console.log

set +e
ctest --test-dir "$build" --output-on-failure "$@" 2>&1 | tee "$console"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] && exit 0

# CTest's closing list: "<tab> 83 - Name (SEGFAULT)"; the kind is the last bracket.
failed=$(sed -n '/^The following tests FAILED:/,$p' "$console" |
  sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (\([^()]*\))$/\2\t\1/p')
if [ -z "$failed" ]; then
  echo "CTest failed before any test failed" >&2
  exit "$status"
fi

# Whether the test's recorded output reached Google Test's PASSED line.
passed_before_crash() {
  awk -v name="$1" '
    { at = index($0, " Test: ") }
    at > 0 && substr($0, at + 7) == name { inside = 1; passed = 0; next }
    inside && /^\[  PASSED  \] / { passed = 1 }
    inside && /^Test (Passed|Failed)\.$/ { inside = 0; if (passed) found = 1 }
    END { exit found ? 0 : 1 }
  ' "$temporary/LastTest.log"
}

# Whether Wine failed to start the test's program: its start.exe's message, and not
# one test begun.
not_started() {
  awk -v name="$1" '
    { at = index($0, " Test: ") }
    at > 0 && substr($0, at + 7) == name { inside = 1; failed = 0; ran = 0; next }
    inside && /^ShellExecuteEx failed: / { failed = 1 }
    inside && /^\[ RUN      \] / { ran = 1 }
    inside && /^Test (Passed|Failed)\.$/ { inside = 0; if (failed && !ran) found = 1 }
    END { exit found ? 0 : 1 }
  ' "$temporary/LastTest.log"
}

crashed=()
while IFS=$'\t' read -r kind name; do
  if [ "$kind" = SEGFAULT ] && passed_before_crash "$name"; then
    crashed+=("$name (Wine crashed as it exited after passing)")
  elif [ "$kind" = Failed ] && not_started "$name"; then
    crashed+=("$name (Wine did not start it)")
  else
    echo "not a failure of Wine itself: $name ($kind); no rerun" >&2
    exit "$status"
  fi
done <<<"$failed"

echo "-- RERUN: Wine itself failed for ${#crashed[@]} test program(s); running them once more:" \
  "${crashed[*]}"
ctest --test-dir "$build" --output-on-failure --rerun-failed "$@"
echo "-- RERUN passed"
