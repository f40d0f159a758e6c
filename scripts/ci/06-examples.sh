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
# Replay-safe as written: the good answer sent again is refused.
grep -q "replayed => refused (ZX8_E_STALE_NONCE" "$work/minimal.out"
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
# The event-loop server, on its own and under valgrind: the installed zx8-host gets
# its page, a replay of that answer and two Authorization headers are refused.
event_loop_round() {
  local run=("$@") portfile="$work/port" log="$work/event.log"
  rm -f "$portfile"
  printf 'open sesame\n' | "${run[@]}" "$work/event_loop_server/event_loop_server" "$portfile" 2>"$log" &
  local server=$!
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  local port url
  port=$(cat "$portfile")
  url="http://127.0.0.1:$port/"
  local got
  got=$(printf 'open sesame\n' | "$work/prefix/bin/zx8-host" get "$url" --user alice --password-stdin \
    --prefs "$work/preferences" -v 2>&1)
  grep -q "^hello alice" <<<"$got"
  local answer
  answer=$(sed -n 's/^> Authorization: //p' <<<"$got" | tr -d '\r')
  [ -n "$answer" ]
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n' "$answer" >&3
  grep -q "^HTTP/1.1 401" < <(timeout 10 head -1 <&3)
  exec 3<&-
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET / HTTP/1.1\r\nHost: x\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n' >&3
  grep -q "^HTTP/1.1 400" < <(timeout 10 head -1 <&3)
  exec 3<&-
  local refused
  refused=$(printf 'wrong\n' | "$work/prefix/bin/zx8-host" get "$url" --user alice --password-stdin \
    --prefs "$work/preferences" 2>&1 || true)
  kill -TERM "$server"
  wait "$server"
  grep -q "used already (a replay)" "$log"
  grep -q "refused" <<<"$refused"
}
echo "-- event_loop_server"
event_loop_round
event_loop_round "${memcheck[@]}"

echo "examples: built against the installed package, ran, clean under valgrind"
