#!/usr/bin/env bash
# The marketplace backend under a load model, on SQLite (one process) and on PostgreSQL (one, two
# and four processes over one database), in one run: 10,000 listed machines whose hosts all poll,
# 1,000 funded renters (bench/server_model.py writes them). Per configuration:
#   list    — first pages of the list with the page's filters and orders, 64 connections, while
#             hosts poll;
#   pairs   — start+stop pairs, two renters to each of 500 machines so starts race (across processes
#             too), 64 connections, while hosts poll and renters top up;
#   page    — the filtered first page of the 10,000, one connection after another: its p50.
# The books are checked after each: money conserved, at most one running rental per machine and per
# renter. PostgreSQL's own TPC-B-like figure (pgbench, 64 clients) on the same cluster is the yardstick
# of the four-process pairs. Figures are printed beside the goals at the end.
# Then 10,000 hosts waiting on one SQLite process (status requests held until a change, each host
# asking again as its wait ends, their waits spread over 30 s): the server's memory, the list's
# requests/s with and without them once the waits are held, and the memory after 100,000 waits
# whose clients left.
# usage: bench/server.sh [SECONDS]   (traffic goes to loopback only; wrk and pgbench stop by themselves)
# Each role may run on cores of its own (taskset lists), so that a second server process brings
# cores of its own as a second machine would, and scale-out is what the figures show:
#   KESTROVA_BENCH_SERVER_CORES    one entry per server process slot, space-separated ("5 6"): the
#                                  Pth process of a configuration runs on entry P modulo their number;
#   KESTROVA_BENCH_DATABASE_CORES  PostgreSQL;
#   KESTROVA_BENCH_LOAD_CORES      wrk, pgbench and the other clients.
# Unset, a role runs wherever the bench does.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
read -r -a serverCores <<< "${KESTROVA_BENCH_SERVER_CORES:-}"
# "taskset -c LIST" for a core list, nothing for none: put unquoted before a command, which then
# keeps its process id (taskset execs it).
pin() { if [ -n "$1" ]; then echo "taskset -c $1"; fi; }
load="$(pin "${KESTROVA_BENCH_LOAD_CORES:-}")"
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
$(pin "${KESTROVA_BENCH_DATABASE_CORES:-}") bash scripts/postgres.sh "$work/postgres" "$postgresPort" > "$work/postgres.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q '^postgresql://' "$work/postgres.log" && break; sleep 0.1; done
postgres="$(grep -m 1 '^postgresql://' "$work/postgres.log")" || { cat "$work/postgres.log"; exit 1; }

secret="bench-secret-$RANDOM$RANDOM"
echo "cores: server processes ${KESTROVA_BENCH_SERVER_CORES:-any}, PostgreSQL ${KESTROVA_BENCH_DATABASE_CORES:-any}, clients ${KESTROVA_BENCH_LOAD_CORES:-any}"
cores="$(nproc)"

# Starts one server on `db`; prints its base URL. Hosts are seeded as heard from now and stay
# online for the run; the polls keep them so anyway.
startServer() {
  local db="$1" out="$work/out.$RANDOM" slot cores=""
  : > "$out"
  slot="$(cat "$work/servers" 2>/dev/null | wc -l)"
  [ "${#serverCores[@]}" = 0 ] || cores="${serverCores[$((slot % ${#serverCores[@]}))]}"
  $(pin "$cores") "$program" --listen 127.0.0.1:0 --db "$db" --payment-key-secret "$secret" --host-silence-limit 86400 "${@:2}" \
    > "$out" 2>> "$work/server-errors" &
  echo $! >> "$work/servers"
  for _ in $(seq 100); do grep -q '^listening on' "$out" && break; sleep 0.1; done
  sed -n 's/^listening on //p' "$out"
}

# Runs SQL on `db`: the text given, or standard input.
sql() {
  case "$1" in
    postgresql://*) psql -qAtX -v ON_ERROR_STOP=1 -F ' ' "$1" ${2:+-c "$2"} ;;
    *) sqlite3 -bail -separator ' ' "$1" ${2:+"$2"} ;;
  esac
}

# The books after a run: paid in = held, at most one running rental per machine and per renter.
checkBooks() {
  local result
  result="$(sql "$1" "SELECT (SELECT COALESCE(SUM(amount), 0) FROM payments) - (SELECT COALESCE(SUM(balance), 0) FROM users),
    (SELECT COUNT(*) FROM (SELECT machine_id FROM rentals WHERE ended_at IS NULL GROUP BY machine_id HAVING COUNT(*) > 1) AS m),
    (SELECT COUNT(*) FROM (SELECT renter_id FROM rentals WHERE ended_at IS NULL GROUP BY renter_id HAVING COUNT(*) > 1) AS r),
    (SELECT COUNT(*) FROM payments) - 1000")"
  read -r gap doubleMachines doubleRenters topUps <<< "$result"
  if [ "$gap" = 0 ] && [ "$doubleMachines" = 0 ] && [ "$doubleRenters" = 0 ]; then
    echo "books: money conserved, no machine or renter with two running rentals ($topUps top-ups credited)"
  else
    echo "books: RULE BROKEN: $gap paise unaccounted, $doubleMachines machines and $doubleRenters renters with two running rentals"
    booksBroken=1
  fi
}

requestsPerSecond() { awk '/^Requests\/sec:/ {s += $2} END {printf "%.0f", s}' "$@"; }
# wrk's p50 in milliseconds.
median() { awk '/^ +50%/ {v = $2; if (v ~ /us$/) {sub(/us/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms/, "", v)} else {sub(/s/, "", v); v *= 1000}; printf "%.2f", v}' "$1"; }

declare -A listRate pairRate pageMedian
booksBroken=0

# One configuration: KEY NAME DB PROCESSES.
bench() {
  local key="$1" name="$2" db="$3" processes="$4" bases=() p loads=()
  bases+=("$(startServer "$db")") # the first creates the schema
  sql "$db" < "$work/model/seed.sql" > /dev/null
  for ((p = 1; p < processes; p++)); do bases+=("$(startServer "$db")"); done
  local per=$((64 / processes))

  # Hosts poll through every phase, on a few connections of their own.
  local beats=()
  for ((p = 0; p < processes; p++)); do
    $load wrk -t1 -c2 -d"$((3 * seconds + 10))s" -s "$work/model/beats.$p.lua" "${bases[$p]}" > "$work/beats.$p" &
    beats+=($!)
  done

  echo "== $name: list first pages with the page's filters and orders, 64 connections, ${seconds}s"
  for ((p = 0; p < processes; p++)); do
    $load wrk -t2 -c"$per" -d"${seconds}s" --latency -s "$work/model/list.$p.lua" "${bases[$p]}" > "$work/list.$p" &
    loads+=($!)
  done
  wait "${loads[@]}"
  listRate[$key]="$(requestsPerSecond "$work"/list.*)"
  echo "list requests/s: ${listRate[$key]}"

  echo "== $name: start+stop pairs, 1,000 renters on 500 machines, 64 connections, top-ups, ${seconds}s"
  loads=()
  for ((p = 0; p < processes; p++)); do
    $load wrk -t"$per" -c"$per" -d"${seconds}s" -s "$work/model/pairs.$p.lua" "${bases[$p]}" > "$work/pairs.$p" &
    loads+=($!)
    $load wrk -t1 -c1 -d"${seconds}s" -s "$work/model/topups.$p.lua" "${bases[$p]}" > "$work/topups.$p" &
    loads+=($!)
  done
  wait "${loads[@]}"
  pairRate[$key]="$(awk -v s="$seconds" '/^pairs / {p += $2} END {printf "%.0f", p / s}' "$work"/pairs.[0-9])"
  awk -v s="$seconds" '/^pairs / {p += $2; r += $4; f += $6}
    END {printf "start+stop pairs/s: %.0f (refused starts %d, failed requests %d)\n", p / s, r, f}' "$work"/pairs.[0-9]

  echo "== $name: the filtered first page of 10,000, one connection, 5s"
  $load wrk -t1 -c1 -d5s --latency "${bases[0]}/api/machines?limit=50&min_vram=24&max_price=150&sort=price-asc" > "$work/page"
  pageMedian[$key]="$(median "$work/page")"
  echo "filtered first page p50: ${pageMedian[$key]} ms"
  wait "${beats[@]}"
  echo "host polls/s meanwhile: $(requestsPerSecond "$work"/beats.*)"

  checkBooks "$db"
  while read -r p; do echo "server peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$p/status")"; done < "$work/servers"
  stopServers
  rm -f "$work"/list.* "$work"/pairs.* "$work"/topups.* "$work"/beats.* "$work/page"
  echo
}

rssOf() { awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' "/proc/$1/status"; }
listRateNow() { $load wrk -t2 -c16 -d"${seconds}s" "$1/api/machines" > "$work/list.waiting"; requestsPerSecond "$work/list.waiting"; }

# Waits until process PID uses under a quarter of one core over half a second (a minute at most):
# the requests just sent are handled, and what is left is the steady load that follows them.
settled() {
  local pid="$1" hz before after
  hz="$(getconf CLK_TCK)"
  for _ in $(seq 120); do
    before="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
    sleep 0.5
    after="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
    [ $(((after - before) * 2 * 100 / hz)) -lt 25 ] && return 0
  done
}

# The holder's answer number N to its commands: "waiting" or "dropped".
holderSaid() {
  for _ in $(seq 1200); do [ "$(grep -c "^$1" "$work/hold.out")" -ge "$2" ] && return 0; sleep 0.1; done
}

waitingHosts() {
  local hosts=10000 base pid
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  base="$(startServer "$work/waiting.sqlite3" --waits-per-address 20000)"
  pid="$(tail -1 "$work/servers")"
  mkfifo "$work/hold"
  $load python3 bench/waiting_hosts.py "$base" "$hosts" < "$work/hold" > "$work/hold.out" &
  local holder=$!
  exec 7> "$work/hold"
  holderSaid registered 1
  settled "$pid"
  # Memory first, before the list's large replies leave the allocator holding their space.
  echo "== $hosts hosts listed on SQLite, one process"
  echo "server RSS, none waiting: $(rssOf "$pid")"
  # Each rate is taken once the waits just sent are held, with the hosts coming back as their waits
  # end; with, none, none, with, so that a drift over the run weighs on both sides alike.
  echo hold >&7
  holderSaid waiting 1
  settled "$pid"
  echo "server RSS, $hosts waiting: $(rssOf "$pid")"
  local with=() without=()
  with+=("$(listRateNow "$base")")
  echo drop >&7
  holderSaid dropped 1
  settled "$pid"
  without+=("$(listRateNow "$base")" "$(listRateNow "$base")")
  echo hold >&7
  holderSaid waiting 2
  settled "$pid"
  with+=("$(listRateNow "$base")")
  exec 7>&-
  wait "$holder" 2>/dev/null || true
  echo "GET /api/machines ($hosts listed), 16 connections, ${seconds}s each:" \
    "list requests/s with $hosts waiting ${with[*]}, none waiting ${without[*]}" \
    "($(awk -v a="$((with[0] + with[1]))" -v b="$((without[0] + without[1]))" 'BEGIN {printf "%.2f", a / b}')x)"
  local before
  settled "$pid"
  before="$(rssOf "$pid")"
  $load python3 bench/waiting_hosts.py "$base" 1000 abandon 100000 > /dev/null
  settled "$pid"
  echo "server RSS before 100000 abandoned waits: $before; after: $(rssOf "$pid")"
  stopServers
  echo
}

waitingHosts

mkdir "$work/model"
python3 bench/server_model.py "$work/model" "$secret" 1 > /dev/null
bench sqlite "SQLite, one process" "$work/db.sqlite3" 1
for n in 1 2 4; do
  python3 bench/server_model.py "$work/model" "$secret" "$n" > /dev/null
  sql "$postgres" "CREATE SCHEMA p$n" > /dev/null
  bench "pg$n" "PostgreSQL, $n process$([ "$n" = 1 ] || echo es)" "$postgres?options=-csearch_path%3Dp$n" "$n"
done

echo "== PostgreSQL itself: pgbench TPC-B-like, 64 clients, ${seconds}s"
$load pgbench -i -q -s 16 "$postgres" > /dev/null 2>&1
tpcb="$($load pgbench -n -c 64 -j "$cores" -T "$seconds" "$postgres" 2>/dev/null | awk '/^tps/ {printf "%.0f", $3; exit}')"
echo "TPC-B-like transactions/s: $tpcb"

# Parenthesised: a bare > in awk's print is a redirection.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN {print ((v >= g) ? "met" : "NOT MET")}'; }
echo
echo "== goals"
r="$(ratio "${listRate[pg1]}" "${listRate[sqlite]}")"; echo "PostgreSQL 1 process list / SQLite's:        $r (goal >= 0.8: $(verdict "$r" 0.8))"
r="$(ratio "${pairRate[pg1]}" "${pairRate[sqlite]}")"; echo "PostgreSQL 1 process pairs / SQLite's:       $r (goal >= 0.5: $(verdict "$r" 0.5))"
r="$(ratio "${listRate[pg2]}" "${listRate[pg1]}")"; echo "PostgreSQL 2 processes list / 1 process:     $r (goal >= 1.7: $(verdict "$r" 1.7))"
r="$(ratio "${pairRate[pg2]}" "${pairRate[pg1]}")"; echo "PostgreSQL 2 processes pairs / 1 process:    $r (goal >= 1.7: $(verdict "$r" 1.7))"
r="$(ratio "${pairRate[pg4]}" "$tpcb")"; echo "PostgreSQL 4 processes pairs / pgbench TPC-B: $r (goal >= 0.25: $(verdict "$r" 0.25))"
for key in sqlite pg1 pg2 pg4; do
  echo "filtered first page p50, $key: ${pageMedian[$key]} ms (goal <= 5: $(awk -v v="${pageMedian[$key]}" 'BEGIN {print ((v <= 5) ? "met" : "NOT MET")}'))"
done
echo "books: $([ "$booksBroken" = 0 ] && echo "held in every run" || echo "BROKEN in a run")"
if [ -s "$work/server-errors" ]; then echo "servers' errors:"; sort "$work/server-errors" | uniq -c | sort -rn | head; fi
