#!/usr/bin/env bash
# The farm across a network delay, on one machine: PostgreSQL in a network
# namespace of its own, each `zx8-host serve` in another with its load
# generator beside it, and between the database and the servers a link that
# delays every frame by a chosen time each way, with jitter (vde_switch and
# wirefilter from Debian's vde2; this kernel has no netem). For each delay it
# prints authenticated pairs per second for one and for two servers, and the
# round trip the link measures. Needs root (namespaces, bridges, taps).
#
#   bench/farm-net.sh                 the table for FARM_NET_DELAYS ("0 0.5 2 5", ms each way)
#   bench/farm-net.sh up DELAY        the bed alone, left standing (for probing by hand)
#   bench/farm-net.sh down            tears down what `up` left
#
# FARM_CLIENTS (64), FARM_SECONDS (10) and FARM_SERVE_ARGS as bench/farm.sh.
# Every address lives inside the namespaces it makes (10.77.0.0/24); the
# bridges in the root namespace carry no address.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "farm-net: needs root for network namespaces" >&2; exit 1; }
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) vde2 iproute2 python3
CLIENTS=${FARM_CLIENTS:-64}
RUN_SECONDS=${FARM_SECONDS:-10}
DELAYS=${FARM_NET_DELAYS:-"0 0.5 2 5"}
read -r -a SERVE_ARGS <<<"${FARM_SERVE_ARGS:-}"
BUILD=${BUILD_FARM:-build-farm}
STATE=/run/zx8-farm-net
PREFIX=zx8f
DB_NS=$PREFIX-db
DB_ADDR=10.77.0.1
SERVERS=2
REALTIME="chrt -f 10"

down() {
  [ -d "$STATE" ] || return 0
  [ -f "$STATE/wirefilter.pid" ] && kill -- "-$(cat "$STATE/wirefilter.pid")" 2>/dev/null || true
  [ -f "$STATE/switch.pid" ] && kill "$(cat "$STATE/switch.pid")" 2>/dev/null || true
  if [ -f "$STATE/pgdata/postmaster.pid" ]; then
    ip netns exec "$DB_NS" runuser -u postgres -- "$PGBIN/pg_ctl" -D "$STATE/pgdata" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  for ns in "$DB_NS" $(seq -f "$PREFIX-s%g" 1 "$SERVERS"); do ip netns del "$ns" 2>/dev/null || true; done
  for link in "$PREFIX-brdb" "$PREFIX-brfarm" "$PREFIX-tapdb" "$PREFIX-tapfarm"; do
    ip link del "$link" 2>/dev/null || true
  done
  rm -rf "$STATE"
}

PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ "${1:-}" = down ]; then down; exit 0; fi
[ -x "$PGBIN/initdb" ] || { echo "farm-net: no PostgreSQL server programs; install postgresql-15" >&2; exit 1; }

cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zx8-host zx8auth zx8_http_load >&2
HOST="$(realpath "$BUILD/zx8-host")"
LOAD="$(realpath "$BUILD/bench/http/zx8_http_load")"

# A veth pair: its root end in the bridge, its other end in the namespace with the address.
attach() {
  local ns=$1 bridge=$2 address=$3 root=$4
  ip netns add "$ns"
  ip link add "$root" type veth peer name eth0 netns "$ns"
  ip link set "$root" master "$bridge" up
  ip -n "$ns" addr add "$address/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
}

# wirefilter between the database's switch and the farm's tap: DELAY ms each way, a tenth of it as jitter.
set_delay() {
  local delay=$1
  # The pipe's shell leads a process group of its own: the group ends with it.
  [ -f "$STATE/wirefilter.pid" ] && kill -- "-$(cat "$STATE/wirefilter.pid")" 2>/dev/null || true
  local jitter
  jitter=$(python3 -c "print($delay / 10)")
  # Its standard input must stay open (the pipe from sleep), or it ends at once.
  # Real-time priority: on a busy machine the link's delay would otherwise be the scheduler's.
  setsid -f sh -c "echo \$\$ >'$STATE/wirefilter.pid'; sleep infinity | exec $REALTIME wirefilter -v '$STATE/sw:tap://$PREFIX-tapfarm' -d '$delay+$jitter'" \
    </dev/null >"$STATE/wirefilter.log" 2>&1
  for _ in $(seq 50); do
    ip netns exec "$PREFIX-s1" bash -c "exec 3<>/dev/tcp/$DB_ADDR/5432" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "farm-net: the delayed link did not come up" >&2
  cat "$STATE/wirefilter.log" >&2
  exit 1
}

up() {
  local delay=$1
  down
  mkdir -p "$STATE"
  chown postgres "$STATE"
  ip link add "$PREFIX-brdb" type bridge
  ip link add "$PREFIX-brfarm" type bridge
  ip tuntap add "$PREFIX-tapdb" mode tap
  ip tuntap add "$PREFIX-tapfarm" mode tap
  ip link set "$PREFIX-tapdb" master "$PREFIX-brdb" up
  ip link set "$PREFIX-tapfarm" master "$PREFIX-brfarm" up
  ip link set "$PREFIX-brdb" up
  ip link set "$PREFIX-brfarm" up
  attach "$DB_NS" "$PREFIX-brdb" "$DB_ADDR" "$PREFIX-vdb"
  for i in $(seq "$SERVERS"); do attach "$PREFIX-s$i" "$PREFIX-brfarm" "10.77.0.1$i" "$PREFIX-vs$i"; done
  $REALTIME vde_switch --daemon --hub --tap "$PREFIX-tapdb" --sock "$STATE/sw" --pidfile "$STATE/switch.pid"

  (cd "$STATE" && runuser -u postgres -- "$PGBIN/initdb" -D "$STATE/pgdata" -A trust -U zx8 -E UTF8 --locale=C >/dev/null)
  cat >>"$STATE/pgdata/postgresql.conf" <<CONF
listen_addresses = '$DB_ADDR'
unix_socket_directories = '$STATE'
max_connections = 200
CONF
  echo "host all all 10.77.0.0/24 trust" >>"$STATE/pgdata/pg_hba.conf"
  (cd "$STATE" && ip netns exec "$DB_NS" runuser -u postgres -- "$PGBIN/pg_ctl" -D "$STATE/pgdata" -o "-p 5432" \
    -l "$STATE/server.log" -w start >/dev/null)
  set_delay "$delay"
  URI="postgresql://zx8@$DB_ADDR:5432/postgres"
  echo "$PASSWORD" | ip netns exec "$PREFIX-s1" "$HOST" user add --store "$URI" --realm "$REALM" --password-stdin bench \
    >/dev/null
}

REALM="Farm"
PASSWORD="farm-bench-password"
URI="postgresql://zx8@$DB_ADDR:5432/postgres"

if [ "${1:-}" = up ]; then
  up "${2:-2}"
  echo "farm-net: database $DB_ADDR in namespace $DB_NS, servers' namespaces $(seq -s ' ' -f "$PREFIX-s%g" 1 "$SERVERS"), ${2:-2} ms each way; bench/farm-net.sh down to remove"
  exit 0
fi
trap down EXIT

# Round trip of one small query over the link, median of 50, in ms.
link_rtt() {
  ip netns exec "$PREFIX-s1" python3 - "$DB_ADDR" <<'PY'
import socket, statistics, sys, time
times = []
for _ in range(50):
    s = socket.create_connection((sys.argv[1], 5432))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    start = time.perf_counter()
    s.sendall(b"\x00\x00\x00\x08\x04\xd2\x16\x2f")  # SSLRequest: the server answers one byte
    s.recv(1)
    times.append((time.perf_counter() - start) * 1000)
    s.close()
print(f"{statistics.median(times):.1f}")
PY
}

servers=()
start_servers() {
  local count=$1
  for i in $(seq "$count"); do
    local out="$STATE/serve-$i.out"
    ip netns exec "$PREFIX-s$i" "$HOST" serve --store "$URI" --realm "$REALM" --listen 127.0.0.1:8080 \
      "${SERVE_ARGS[@]}" >"$out" 2>"$out.err" &
    servers+=($!)
  done
  for i in $(seq "$count"); do
    for _ in $(seq 100); do grep -q "http://" "$STATE/serve-$i.out" 2>/dev/null && break; sleep 0.05; done
    grep -q "http://" "$STATE/serve-$i.out" || { echo "farm-net: serve did not start:" >&2; cat "$STATE/serve-$i.out.err" >&2; exit 1; }
  done
}
stop_servers() {
  for pid in "${servers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  servers=()
}

# load SECONDS COUNT: CLIENTS split over COUNT servers, keep-alive; prints the summed pairs/s,
# the generators' mean p50 and p99 of a request (ms), and the errors.
load() {
  local seconds=$1 count=$2 per=$(( CLIENTS / $2 )) pids=()
  for i in $(seq "$count"); do
    ip netns exec "$PREFIX-s$i" "$LOAD" --port 8080 --clients "$per" --seconds "$seconds" --pairs --keep-alive \
      --user bench --password "$PASSWORD" --realm "$REALM" >"$STATE/load-$i.out" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "$STATE"/load-*.out |
    awk '{ pairs += $4; p50 += $2; p99 += $3; errors += $5; n++ } END { printf "%.0f %.1f %.1f %d\n", pairs, p50 / n, p99 / n, errors }'
  rm -f "$STATE"/load-*.out
}

echo "Farm across a delayed link: $CLIENTS clients, keep-alive, $RUN_SECONDS s a run, $(nproc) CPUs ($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1))"
echo
echo "Each authenticated pair costs two database round trips (the digest, the nonce's record)."
echo
echo "| Delay each way (ms) | Link round trip (ms) | 1 server: pairs/s | p50 / p99 (ms) | of the first row | 2 servers: pairs/s | p50 / p99 (ms) | 2 / 1 | Errors |"
echo "|---|---|---|---|---|---|---|---|---|"
first=1
base=""
for delay in $DELAYS; do
  if [ "$first" = 1 ]; then up "$delay"; first=0; else set_delay "$delay"; fi
  rtt=$(link_rtt)
  pairs=() latency=()
  errors=0
  for count in 1 2; do
    start_servers "$count"
    load 1 "$count" >/dev/null  # warm-up: connections made, statements prepared
    read -r got p50 p99 errs <<<"$(load "$RUN_SECONDS" "$count")"
    stop_servers
    pairs+=("$got")
    latency+=("$p50 / $p99")
    errors=$((errors + errs))
  done
  [ -n "$base" ] || base=${pairs[0]}
  ratio=$(python3 -c "print(f'{${pairs[1]} / max(${pairs[0]}, 1):.2f}')")
  share=$(python3 -c "print(f'{${pairs[0]} / max($base, 1):.2f}')")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$delay" "$rtt" "${pairs[0]}" "${latency[0]}" "$share" \
    "${pairs[1]}" "${latency[1]}" "$ratio" "$errors"
done
