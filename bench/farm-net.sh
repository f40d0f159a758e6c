#!/usr/bin/env bash
# The farm across a network delay, on one machine: PostgreSQL in a network
# namespace of its own, each `zx8-host serve` in another, and the load
# generator in a third; between the database and the servers a link that
# delays every frame by a chosen time each way, with jitter (vde_switch and
# wirefilter from Debian's vde2; this kernel has no netem). The servers and the
# load generator share an undelayed bridge, as machines of one site would. Each
# part runs on CPUs of its own (taskset), so that each server stands for a
# machine and two servers can show what a second machine adds.
#
# For each delay, each design of the used-nonce records (before: one statement
# per record, with the old default of one worker thread per core; after:
# records gathered, with the defaults as they are) and one and two servers, it
# prints authenticated pairs per second, the latency of a pair, and the database
# statements per authenticated request as PostgreSQL counted them
# (pg_stat_statements), then draws the chart docs/performance-farm.svg from the
# same run (bench/farm_net_report.py; Debian's python3-matplotlib).
# Needs root (namespaces, bridges, taps).
#
#   bench/farm-net.sh                 the table and chart for FARM_NET_DELAYS ("0 0.5 2 5", ms each way)
#   bench/farm-net.sh up DELAY        the bed alone, left standing (for probing by hand)
#   bench/farm-net.sh down            tears down what `up` left
#
# FARM_CLIENTS (512: a client waits for its own round trips, so at 2 ms each way
# fewer could not ask as much as one server answers with the database local),
# FARM_SECONDS (10) and FARM_SERVE_ARGS (added to both designs) as bench/farm.sh;
# FARM_NET_SVG (docs/performance-farm.svg, "none": no chart), FARM_NET_RESULTS (a
# file to keep the figures in, tab-separated).
# CPUs: FARM_DB_CPUS (0-2: PostgreSQL), FARM_LINK_CPUS (3: the switch and the
# delaying filter), FARM_SERVER_CPUS ("4-6 7-9", one set a server), FARM_LOAD_CPUS (10-14).
# FARM_NICE (0): the niceness of everything the run starts (e.g. -15, on a machine
# that other work shares).
# Every address lives inside the namespaces it makes (10.77.0.0/24); the
# bridges in the root namespace carry no address.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "farm-net: needs root for network namespaces" >&2; exit 1; }
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) vde2 iproute2 python3 python3-matplotlib util-linux
CLIENTS=${FARM_CLIENTS:-512}
# Inherited by every process started from here: the database, the servers, the load and the link.
[ "${FARM_NICE:-0}" = 0 ] || renice -n "$FARM_NICE" -p $$ >/dev/null
RUN_SECONDS=${FARM_SECONDS:-10}
DELAYS=${FARM_NET_DELAYS:-"0 0.5 2 5"}
read -r -a SERVE_ARGS <<<"${FARM_SERVE_ARGS:-}"
BUILD=${BUILD_FARM:-build-farm}
STATE=/run/zx8-farm-net
PREFIX=zx8f
DB_NS=$PREFIX-db
DB_ADDR=10.77.0.1
LOAD_NS=$PREFIX-load
LOAD_ADDR=10.77.0.20
SERVERS=2
DB_CPUS=${FARM_DB_CPUS:-0-2}
LINK_CPUS=${FARM_LINK_CPUS:-3}
read -r -a SERVER_CPUS <<<"${FARM_SERVER_CPUS:-4-6 7-9}"
LOAD_CPUS=${FARM_LOAD_CPUS:-10-14}
SVG=${FARM_NET_SVG:-docs/performance-farm.svg}
REALTIME="taskset -c $LINK_CPUS chrt -f 10"

down() {
  [ -d "$STATE" ] || return 0
  [ -f "$STATE/wirefilter.pid" ] && kill -- "-$(cat "$STATE/wirefilter.pid")" 2>/dev/null || true
  [ -f "$STATE/switch.pid" ] && kill "$(cat "$STATE/switch.pid")" 2>/dev/null || true
  if [ -f "$STATE/pgdata/postmaster.pid" ]; then
    ip netns exec "$DB_NS" runuser -u postgres -- "$PGBIN/pg_ctl" -D "$STATE/pgdata" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  for ns in "$DB_NS" "$LOAD_NS" $(seq -f "$PREFIX-s%g" 1 "$SERVERS"); do ip netns del "$ns" 2>/dev/null || true; done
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
cmake --build "$BUILD" -j8 --target zx8-host zx8auth zx8_http_load >&2
HOST="$(realpath "$BUILD/zx8-host")"
LOAD="$(realpath "$BUILD/bench/http/zx8_http_load")"

# SQL in the database's namespace, over its own socket: not across the link.
db_sql() { ip netns exec "$DB_NS" runuser -u postgres -- psql -X -q -t -A -h "$STATE" -p 5432 -U zx8 postgres -c "$1"; }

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
  # The load generator beside the servers, on the undelayed bridge.
  attach "$LOAD_NS" "$PREFIX-brfarm" "$LOAD_ADDR" "$PREFIX-vload"
  $REALTIME vde_switch --daemon --hub --tap "$PREFIX-tapdb" --sock "$STATE/sw" --pidfile "$STATE/switch.pid"

  (cd "$STATE" && runuser -u postgres -- "$PGBIN/initdb" -D "$STATE/pgdata" -A trust -U zx8 -E UTF8 --locale=C >/dev/null)
  cat >>"$STATE/pgdata/postgresql.conf" <<CONF
listen_addresses = '$DB_ADDR'
unix_socket_directories = '$STATE'
max_connections = 200
shared_preload_libraries = 'pg_stat_statements'
pg_stat_statements.track = all
CONF
  echo "host all all 10.77.0.0/24 trust" >>"$STATE/pgdata/pg_hba.conf"
  (cd "$STATE" && ip netns exec "$DB_NS" taskset -c "$DB_CPUS" runuser -u postgres -- "$PGBIN/pg_ctl" \
    -D "$STATE/pgdata" -o "-p 5432" -l "$STATE/server.log" -w start >/dev/null)
  db_sql "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" >/dev/null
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
  echo "farm-net: database $DB_ADDR in namespace $DB_NS, servers' namespaces $(seq -s ' ' -f "$PREFIX-s%g" 1 "$SERVERS") (10.77.0.11, .12), load generator's $LOAD_NS ($LOAD_ADDR), ${2:-2} ms each way; bench/farm-net.sh down to remove"
  exit 0
fi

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
# start_servers COUNT ARGS...: each in its namespace, on its address and CPUs.
start_servers() {
  local count=$1; shift
  for i in $(seq "$count"); do
    local out="$STATE/serve-$i.out"
    ip netns exec "$PREFIX-s$i" taskset -c "${SERVER_CPUS[$((i - 1))]}" "$HOST" serve --store "$URI" \
      --realm "$REALM" --listen "10.77.0.1$i:8080" --allow-cleartext "$@" "${SERVE_ARGS[@]}" \
      >"$out" 2>"$out.err" &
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

# load SECONDS COUNT: CLIENTS split over COUNT servers, keep-alive, from the load
# generator's namespace; prints the summed pairs/s, the generators' mean p50 and
# p99 of a pair (ms), and the errors.
load() {
  local seconds=$1 count=$2 per=$(( CLIENTS / $2 )) pids=()
  for i in $(seq "$count"); do
    ip netns exec "$LOAD_NS" taskset -c "$LOAD_CPUS" "$LOAD" --host "10.77.0.1$i" --port 8080 --clients "$per" \
      --seconds "$seconds" --pairs --keep-alive --user bench --password "$PASSWORD" --realm "$REALM" \
      >"$STATE/load-$i.out" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "$STATE"/load-*.out |
    awk '{ pairs += $4; p50 += $2; p99 += $3; errors += $5; busy += $7; n++ }
      END { printf "%.0f %.1f %.1f %d %.2f\n", pairs, p50 / n, p99 / n, errors, busy / n }'
  rm -f "$STATE"/load-*.out
}

# Statements of the store per authenticated request since the last reset: every
# accepted answer inserts one used-nonce row, so the rows the record statements
# inserted count the requests.
statements_per_request() {
  db_sql "SELECT round(sum(calls)::numeric / greatest(sum(rows) FILTER (WHERE query LIKE '%zx8_used_nonces%'
    AND query LIKE 'INSERT%'), 1), 3) FROM pg_stat_statements WHERE query LIKE '%zx8\_%'
    AND query NOT LIKE '%pg_stat_statements%'"
}

results=$(mktemp)
trap 'down; rm -f "$results"' EXIT
echo "Farm across a delayed link: $CLIENTS clients, keep-alive, $RUN_SECONDS s a run, $(nproc) CPUs ($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1))" >&2
echo "CPUs: database $DB_CPUS, link $LINK_CPUS, servers ${SERVER_CPUS[*]}, load generator $LOAD_CPUS; niceness ${FARM_NICE:-0}; load average $(cut -d ' ' -f 1-3 /proc/loadavg)" >&2
first=1
for delay in $DELAYS; do
  if [ "$first" = 1 ]; then up "$delay"; first=0; else set_delay "$delay"; fi
  rtt=$(link_rtt)
  for design in before after; do
    design_args=()
    # Before: one statement per record, and the old default of one worker thread per core.
    [ "$design" = before ] && design_args=(--nonce-records one --threads "$(nproc)")
    for count in 1 2; do
      start_servers "$count" "${design_args[@]}"
      load 1 "$count" >/dev/null  # warm-up: connections made, statements prepared
      db_sql "SELECT pg_stat_statements_reset()" >/dev/null
      read -r got p50 p99 errs busy <<<"$(load "$RUN_SECONDS" "$count")"
      per=$(statements_per_request)
      rss=$(awk '/VmRSS/ { print $2 }' "/proc/${servers[0]}/status" 2>/dev/null || echo 0)
      stop_servers
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$delay" "$rtt" "$design" "$count" "$got" "$p50" "$p99" \
        "$per" "$errs" >>"$results"
      echo "farm-net: $delay ms, $design, $count server(s): $got pairs/s, p50 $p50 ms, load generator's CPUs $busy busy, first server's RSS $((rss / 1024)) MiB" >&2
    done
  done
done
[ -z "${FARM_NET_RESULTS:-}" ] || cp "$results" "$FARM_NET_RESULTS"
# Debian's python3, which has python3-matplotlib, even where another python3 comes first on PATH.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
"$PYTHON" bench/farm_net_report.py "$results" --svg "$SVG"
