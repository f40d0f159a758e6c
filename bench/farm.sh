#!/usr/bin/env bash
# The farm benchmark: authenticated pairs (challenge, answer, 200) per second for
# one `zx8-host serve` on SQLite, one on PostgreSQL and two on one PostgreSQL
# database, the clients spread over the servers; and the database statements per
# authenticated request, as PostgreSQL's pg_stat_statements counted them (each
# statement is one round trip). The PostgreSQL server is a throwaway cluster in a
# temporary folder on a free loopback port, with its default durability settings.
#
# FARM_CLIENTS (64) and FARM_SECONDS (10) change the load, FARM_SERVE_ARGS adds
# options to every serve (e.g. "--store-connections 16"); bench/run.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh $(grep -v '^#' scripts/packages.txt) libbenchmark-dev python3
CLIENTS=${FARM_CLIENTS:-64}
RUN_SECONDS=${FARM_SECONDS:-10}
read -r -a SERVE_ARGS <<<"${FARM_SERVE_ARGS:-}"
BUILD=${BUILD_FARM:-build-farm}
cmake -S . -B "$BUILD" -DZX8_WERROR=ON -DZX8_BUILD_BENCH=ON -DZX8_BUILD_HOST=ON -DZX8_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 --target zx8-host zx8auth zx8_http_load >&2
HOST="$BUILD/zx8-host"
LOAD="$BUILD/bench/http/zx8_http_load"

PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$PGBIN/initdb" ] || { echo "farm benchmark: no PostgreSQL server programs; install postgresql-15" >&2; exit 1; }
work=$(mktemp -d /tmp/zx8-farm-XXXXXX)
servers=()
as_server_user() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
stop_servers() {
  for pid in "${servers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  servers=()
}
cleanup() {
  stop_servers
  [ -f "$work/data/postmaster.pid" ] && as_server_user "$PGBIN/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" -eq 0 ] && chown postgres "$work"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

PGPORT_FREE=$(free_port)
(cd "$work" && as_server_user "$PGBIN/initdb" -D "$work/data" -A trust -U zx8 -E UTF8 --locale=C >/dev/null)
cat >>"$work/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$work'
max_connections = 200
shared_preload_libraries = 'pg_stat_statements'
pg_stat_statements.track = all
CONF
(cd "$work" && as_server_user "$PGBIN/pg_ctl" -D "$work/data" -o "-p $PGPORT_FREE" -l "$work/server.log" -w start >/dev/null)
URI="postgresql://zx8@127.0.0.1:$PGPORT_FREE/postgres"
psql_value() { psql -X -q -t -A "$URI" -c "$1"; }
psql_value "CREATE EXTENSION pg_stat_statements" >/dev/null

REALM="Farm"
PASSWORD="farm-bench-password"
echo "$PASSWORD" | "$HOST" user add --store "$work/users.db" --realm "$REALM" --password-stdin bench >/dev/null
echo "$PASSWORD" | "$HOST" user add --store "$URI" --realm "$REALM" --password-stdin bench >/dev/null

# Starts a server on a free port; its port is left in $port.
start_server() {
  local out="$work/serve-${#servers[@]}.out"
  "$HOST" serve --store "$1" --realm "$REALM" --listen 127.0.0.1:0 "${SERVE_ARGS[@]}" >"$out" 2>"$out.err" &
  servers+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$out")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "farm benchmark: serve did not start:" >&2
  cat "$out.err" >&2
  exit 1
}

# load SECONDS KEEP_ALIVE PORT...: the clients split evenly over the servers, one
# load generator per server at the same time; prints the summed pairs/s and errors.
load() {
  local seconds=$1 keep=$2; shift 2
  local per=$(( CLIENTS / $# )) pids=() i=0
  for p in "$@"; do
    "$LOAD" --port "$p" --clients "$per" --seconds "$seconds" --pairs $keep \
      --user bench --password "$PASSWORD" --realm "$REALM" >"$work/load-$i.out" &
    pids+=($!)
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "$work"/load-*.out | awk '{ pairs += $4; errors += $5 } END { printf "%.0f %d\n", pairs, errors }'
  rm -f "$work"/load-*.out
}

# run NAME STORE SERVERS: one line of the table.
run() {
  local name=$1 store=$2 count=$3 ports=()
  for _ in $(seq "$count"); do
    start_server "$store"
    ports+=("$port")
  done
  load 1 --keep-alive "${ports[@]}" >/dev/null  # warm-up: connections made, statements prepared
  local fresh kept per="-"
  fresh=$(load "$RUN_SECONDS" "" "${ports[@]}")
  kept=$(load "$RUN_SECONDS" --keep-alive "${ports[@]}")
  if [ "$store" = "$URI" ]; then
    # Counted apart from the load, exactly: each `get` is one authenticated request.
    psql_value "SELECT pg_stat_statements_reset()" >/dev/null
    local served=0
    for _ in $(seq 20); do
      if echo "$PASSWORD" | "$HOST" get "http://127.0.0.1:${ports[0]}/" --user bench --password-stdin \
        --prefs "$work/preferences" >/dev/null 2>"$work/get.err"; then
        served=$((served + 1))
      else
        echo "farm benchmark: get: $(cat "$work/get.err")" >&2
      fi
    done
    [ "$served" -eq 20 ] && per=$(psql_value "SELECT round(coalesce(sum(calls), 0) / 20.0, 2) FROM pg_stat_statements
      WHERE query LIKE '%zx8\_%' AND query NOT LIKE '%pg_stat_statements%'")
  fi
  stop_servers
  read -r freshPairs freshErrors <<<"$fresh"
  read -r keptPairs keptErrors <<<"$kept"
  printf '| %-20s | %7d | %24s | %19s | %6d | %19s |\n' "$name" "$count" "$freshPairs" "$keptPairs" \
    $((freshErrors + keptErrors)) "$per"
}

echo "Farm benchmark: $CLIENTS clients for $RUN_SECONDS s a run, $(nproc) CPUs ($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1))"
echo
echo "| Store                | Servers | Pairs/s, new connections | Pairs/s, keep-alive | Errors | Statements per pair |"
echo "|---|---|---|---|---|---|"
run "SQLite file" "$work/users.db" 1
run "PostgreSQL" "$URI" 1
run "PostgreSQL, shared" "$URI" 2
