#!/usr/bin/env bash
# Load figures for the marketplace backend on SQLite (one process) and on PostgreSQL (one and two
# processes over one database): machine-list requests per second, and start+stop pairs per second
# from 64 renters sharing 32 machines, so starts race (across processes too) and some are refused.
# After each run the books are checked: money conserved, no machine and no renter with two running
# rentals. Also latency percentiles and each server's peak RSS.
# Then 10,000 hosts waiting on one SQLite process (status requests held until a change): the
# server's memory, the list's requests/s with and without them, and the memory after 100,000 waits
# whose clients left.
# usage: bench/server.sh [SECONDS]   (traffic goes to loopback only; wrk stops by itself)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-10}"
build=build/release
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target kestrova-server; } > "/tmp/server-bench-build.log" 2>&1; then
  tail -30 /tmp/server-bench-build.log
  exit 1
fi
program="$root/$build/server/kestrova-server"

work="$(mktemp -d)"
chmod 755 "$work" # the PostgreSQL cluster may run as another user
pids=()
# Servers are started in command substitutions, so their ids go through a file.
stopServers() { [ -f "$work/servers" ] && xargs -r kill < "$work/servers" 2>/dev/null; rm -f "$work/servers"; }
cleanup() { stopServers; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

postgresPort=$((20000 + RANDOM % 20000))
bash scripts/postgres.sh "$work/postgres" "$postgresPort" > "$work/postgres.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q '^postgresql://' "$work/postgres.log" && break; sleep 0.1; done
postgres="$(grep -m 1 '^postgresql://' "$work/postgres.log")" || { cat "$work/postgres.log"; exit 1; }

secret="bench-secret-$RANDOM$RANDOM"
renters=64
machines=32

# Starts one server on `db`; prints its base URL.
startServer() {
  local db="$1" out="$work/out.$RANDOM"
  # No agent polls the bench's machines: they stay listed for the whole run.
  "$program" --listen 127.0.0.1:0 --db "$db" --payment-key-secret "$secret" --host-silence-limit 86400 "${@:2}" \
    > "$out" 2>> "$work/server-errors" &
  echo $! >> "$work/servers"
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  sed -n 's/^listening on //p' "$out"
}

# Identity tokens of the emulator are unsigned: the bench writes its own, shaped the same way.
tokens() {
  python3 - "$renters" <<'PY'
import base64, json, sys, time
b = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).decode().rstrip("=")
now = int(time.time())
for i in range(1, int(sys.argv[1]) + 1):
    print(b({"alg": "none", "typ": "JWT"}) + "." + b({"iss": "https://securetoken.google.com/demo-kestrova",
          "aud": "demo-kestrova", "sub": f"bench-renter-{i}", "iat": now, "exp": now + 3600}) + ".")
PY
}
post() { curl -sf "$1$2" -H 'Content-Type: application/json' ${4:+-H "Authorization: Bearer $4"} -d "$3"; }
field() { python3 -c "import json,sys; print(json.load(sys.stdin)[sys.argv[1]])" "$1"; }

# 40 listed machines for the list, 32 for the renters (hosts of their own), funded renters; writes the
# renters' Lua table, one line each.
prepare() {
  local base="$1" i=0 order pay sig tok
  for n in $(seq 40); do
    post "$base" /api/machines/register "{\"host_id\":\"bench-host\",\"gpu_name\":\"RTX 4090 #$n\",\"vram_gb\":24,\"hourly_rate\":60}" >/dev/null
  done
  local ids=()
  for n in $(seq "$machines"); do
    ids+=("$(post "$base" /api/machines/register "{\"host_id\":\"bench-host-$n\",\"gpu_name\":\"L4\",\"vram_gb\":24,\"hourly_rate\":1}" | field machine_id)")
  done
  : > "$work/renters"
  while read -r tok; do
    order="$(post "$base" /api/payments/create-order '{"amount":500000}' "$tok" | field id)"
    pay="pay_bench$i"
    sig="$(printf '%s|%s' "$order" "$pay" | openssl dgst -sha256 -hmac "$secret" -r | cut -d' ' -f1)"
    post "$base" /api/payments/verify "{\"razorpay_payment_id\":\"$pay\",\"razorpay_order_id\":\"$order\",\"razorpay_signature\":\"$sig\",\"amount_paid\":500000}" "$tok" >/dev/null
    echo "  {token = \"$tok\", machine = \"${ids[$((i % machines))]}\"}," >> "$work/renters"
    i=$((i + 1))
  done < <(tokens)
}

# The pairs' script for renters FIRST..LAST (1-based): each connection starts a rental on its
# renter's machine, and stops it once it has one; a refused start (the machine is taken) is tried again.
pairsScript() {
  {
    echo "local renters = {"
    sed -n "$1,$2p" "$work/renters"
    cat <<'LUA'
}
local count, threads = 0, {}
function setup(thread)
  count = count + 1
  thread:set("index", count)
  table.insert(threads, thread)
end
function init()
  me = renters[index]
  rental = nil
  stops, refused, failed = 0, 0, 0
end
function request()
  local headers = {["Authorization"] = "Bearer " .. me.token, ["Content-Type"] = "application/json"}
  if rental then
    return wrk.format("POST", "/api/rentals/stop", headers,
      '{"rental_id":"' .. rental .. '","machine_id":"' .. me.machine .. '"}')
  end
  return wrk.format("POST", "/api/rentals/start", headers, '{"machine_id":"' .. me.machine .. '"}')
end
function response(status, headers, body)
  if rental then
    if status == 200 then stops = stops + 1 else failed = failed + 1 end
    rental = nil
  elseif status == 200 then
    rental = string.match(body, '"rental_id":"([^"]+)"')
  elseif status == 409 then
    refused = refused + 1
  else
    failed = failed + 1
  end
end
function done()
  local p, r, f = 0, 0, 0
  for _, t in ipairs(threads) do
    p = p + t:get("stops"); r = r + t:get("refused"); f = f + t:get("failed")
  end
  io.write(string.format("pairs %d refused %d failed %d\n", p, r, f))
end
LUA
  }
}

# The books after a run: paid in = held, at most one running rental per machine and per renter.
checkBooks() {
  local sql="SELECT (SELECT COALESCE(SUM(amount), 0) FROM payments) - (SELECT COALESCE(SUM(balance), 0) FROM users),
    (SELECT COUNT(*) FROM (SELECT machine_id FROM rentals WHERE ended_at IS NULL GROUP BY machine_id HAVING COUNT(*) > 1) AS m),
    (SELECT COUNT(*) FROM (SELECT renter_id FROM rentals WHERE ended_at IS NULL GROUP BY renter_id HAVING COUNT(*) > 1) AS r)"
  local result
  case "$1" in
    postgresql://*) result="$(psql -qAtX -F ' ' "$1" -c "$sql")" ;;
    *) result="$(sqlite3 -separator ' ' "$1" "$sql")" ;;
  esac
  read -r gap doubleMachines doubleRenters <<< "$result"
  if [ "$gap" = 0 ] && [ "$doubleMachines" = 0 ] && [ "$doubleRenters" = 0 ]; then
    echo "books: money conserved, no machine or renter with two running rentals"
  else
    echo "books: RULE BROKEN: $gap paise unaccounted, $doubleMachines machines and $doubleRenters renters with two running rentals"
  fi
}

requestsPerSecond() { awk '/^Requests\/sec:/ {s += $2} END {printf "%.0f", s}' "$@"; }

# One configuration: NAME DB PROCESSES.
bench() {
  local name="$1" db="$2" processes="$3" bases=() p
  for ((p = 0; p < processes; p++)); do bases+=("$(startServer "$db")"); done
  prepare "${bases[0]}"
  local per=$((renters / processes))

  echo "== $name: GET /api/machines (40 listed), 64 connections, ${seconds}s"
  local loads=()
  for ((p = 0; p < processes; p++)); do
    wrk -t2 -c$((64 / processes)) -d"${seconds}s" --latency "${bases[$p]}/api/machines" > "$work/list.$p" &
    loads+=($!)
  done
  wait "${loads[@]}"
  for ((p = 0; p < processes; p++)); do sed -n '/Latency Distribution/,/99%/p' "$work/list.$p"; done
  echo "list requests/s: $(requestsPerSecond "$work"/list.*)"

  echo "== $name: start+stop pairs, $renters renters on $machines machines, ${seconds}s"
  loads=()
  for ((p = 0; p < processes; p++)); do
    pairsScript $((p * per + 1)) $(((p + 1) * per)) > "$work/pairs.$p.lua"
    wrk -t"$per" -c"$per" -d"${seconds}s" --latency -s "$work/pairs.$p.lua" "${bases[$p]}" > "$work/pairs.$p" &
    loads+=($!)
  done
  wait "${loads[@]}"
  awk -v s="$seconds" '/^pairs / {p += $2; r += $4; f += $6}
    END {printf "start+stop pairs/s: %.0f (refused starts %d, failed requests %d)\n", p / s, r, f}' "$work"/pairs.[0-9]
  checkBooks "$db"
  while read -r p; do echo "server peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$p/status")"; done < "$work/servers"
  stopServers
  rm -f "$work"/list.* "$work"/pairs.*
  echo
}

rssOf() { awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' "/proc/$1/status"; }
listRate() { wrk -t2 -c16 -d"${seconds}s" "$1/api/machines" > "$work/list.waiting"; requestsPerSecond "$work/list.waiting"; }

waitingHosts() {
  local hosts=10000 base pid
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  base="$(startServer "$work/waiting.sqlite3" --waits-per-address 20000)"
  pid="$(tail -1 "$work/servers")"
  mkfifo "$work/hold"
  python3 bench/waiting_hosts.py "$base" "$hosts" < "$work/hold" > "$work/hold.out" &
  local holder=$!
  exec 7> "$work/hold"
  for _ in $(seq 1200); do grep -q '^registered' "$work/hold.out" && break; sleep 0.1; done
  # Memory first, before the list's large replies leave the allocator holding their space.
  echo "== $hosts hosts listed on SQLite, one process"
  echo "server RSS, none waiting: $(rssOf "$pid")"
  echo go >&7
  for _ in $(seq 1200); do grep -q '^waiting' "$work/hold.out" && break; sleep 0.1; done
  echo "server RSS, $hosts waiting: $(rssOf "$pid")"
  local without with
  with="$(listRate "$base")"
  exec 7>&-
  wait "$holder" 2>/dev/null || true
  without="$(listRate "$base")"
  echo "GET /api/machines ($hosts listed), 16 connections, ${seconds}s each:" \
    "list requests/s with $hosts waiting $with, none waiting $without ($(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.2f", a / b}')x)"
  local before
  before="$(rssOf "$pid")"
  python3 bench/waiting_hosts.py "$base" 1000 abandon 100000 > /dev/null
  sleep 1
  echo "server RSS before 100000 abandoned waits: $before; after: $(rssOf "$pid")"
  stopServers
  echo
}

waitingHosts
bench "SQLite, one process" "$work/db.sqlite3" 1
psql -qX "$postgres" -c "CREATE SCHEMA one; CREATE SCHEMA two"
bench "PostgreSQL, one process" "$postgres?options=-csearch_path%3Done" 1
bench "PostgreSQL, two processes" "$postgres?options=-csearch_path%3Dtwo" 2
if [ -s "$work/server-errors" ]; then echo "servers' errors:"; sort "$work/server-errors" | uniq -c | head; fi
