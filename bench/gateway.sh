#!/bin/bash
# The gateway beside the relay it carries traffic to, in one run on this machine: the relay reached
# directly, and the same relay reached through kestrova-gateway and a host link (the agent's own
# GatewayLink, as a host behind NAT keeps it). nginx, which terminates TLS in front of both in a
# deployment, is left out of both paths. Prints requests/s at 1/16/64 connections with p50/p99 and
# the gateway's CPU per request, download and upload MB/s, then the gateway's memory and idle CPU
# with 10,000 idle host connections (descriptor limit raised for the run). The small requests run
# twice: on kept connections, and with a connection per request as nginx opens them to the gateway
# (it keeps no connections to it). Direct and gateway run
# in turn, a few rounds each, and the median round is shown: a load that comes and goes on the
# machine then falls on both paths alike.
#   bash bench/gateway.sh [seconds per run] [body MiB] [idle hosts] [rounds]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-5} bodyMiB=${2:-256} idleHosts=${3:-10000} rounds=${4:-3}
build=build/bench-gateway
log=$(mktemp)
{ cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=ON &&
  cmake --build $build --target kestrova-gateway kestrova-relay-server gateway_bench_peer -j2; } >"$log" 2>&1 ||
  { cat "$log"; exit 1; }
rm -f "$log"
token=bench-token
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
waitFor() { for _ in $(seq 300); do [ -s "$1" ] && grep -q "$2" "$1" && return 0; sleep 0.1; done; cat "$1"; exit 1; }
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rssKiB() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
toMs() { awk -v v="$1" 'BEGIN{ if (v ~ /us$/) printf "%.3f", v/1000; else if (v ~ /ms$/) printf "%.3f", v+0; else if (v ~ /s$/) printf "%.3f", v*1000; else print v }'; }
tickMicros=$((1000000 / $(getconf CLK_TCK)))
# Each process holds one descriptor per idle host: the gateway, and the peer that dials them.
want=$((idleHosts + 1024))
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge $want ] || { echo "the descriptor limit's ceiling is below $want"; exit 1; }
ulimit -n $want

node tests/support/fixtures/notebook_standin.js "$token" 60000 0 >"$work/notebook.out" & pids+=($!)
waitFor "$work/notebook.out" port
notebookPort=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/notebook.out")
$build/agent/relay/kestrova-relay-server 127.0.0.1:0 "http://127.0.0.1:$notebookPort" 2 >"$work/relay.out" & pids+=($!)
waitFor "$work/relay.out" .
relayPort=$(awk '{print $2}' "$work/relay.out")

$build/tests/server/gateway/gateway_bench_peer seed "$work/store.sqlite3" $((idleHosts + 1)) >"$work/seed.out"
address=$(awk '/^address/{print $2}' "$work/seed.out")
$build/server/kestrova-gateway --listen 127.0.0.1:0 --db "$work/store.sqlite3" --gateway-origin http://gw.bench.test \
  >"$work/gateway.out" 2>&1 & gatewayPid=$!; pids+=($gatewayPid)
waitFor "$work/gateway.out" listening
gatewayPort=$(sed -n 's|.*127.0.0.1:\([0-9]*\) .*|\1|p' "$work/gateway.out")
$build/tests/server/gateway/gateway_bench_peer host "$gatewayPort" "$relayPort" >"$work/host.out" 2>&1 & pids+=($!)
waitFor "$work/host.out" '^up'

declare -A url host
url[direct]="http://127.0.0.1:$relayPort" host[direct]="127.0.0.1:$relayPort"
url[gateway]="http://127.0.0.1:$gatewayPort" host[gateway]="$address.gw.bench.test"
for name in direct gateway; do
  wrk -t2 -c16 -d2s -H "Host: ${host[$name]}" -H "Authorization: token $token" "${url[$name]}/tree?x=1" >/dev/null
done

# The middle of the rounds' figures (a line's first number decides).
median() { sort -g | awk -v m=$(( (rounds + 1) / 2 )) 'NR==m'; }

# wrk at each connection count, direct and gateway in turn for a few rounds, the median printed.
# Extra arguments go to wrk.
smallResponses() {
  local c t round name out before after requests cpu median r p50 p99
  printf '%-8s %6s %12s %10s %10s %20s\n' path conns 'requests/s' 'p50 ms' 'p99 ms' 'gateway CPU us/req'
  for c in $conns; do
    t=$(( c < 2 ? c : 2 ))
    declare -A runs=() rps=()
    for round in $(seq $rounds); do
      for name in direct gateway; do
        before=$(cpuTicks $gatewayPid)
        out=$(wrk -t$t -c$c -d${seconds}s --latency "$@" -H "Host: ${host[$name]}" -H "Authorization: token $token" "${url[$name]}/tree?x=1")
        after=$(cpuTicks $gatewayPid)
        requests=$(awk '/requests in/{print $1}' <<<"$out")
        cpu="-"
        [ $name = gateway ] && cpu=$(awk -v t=$((after - before)) -v r="$requests" -v u=$tickMicros 'BEGIN{printf "%.1f", t * u / r}')
        runs[$name,$round]="$(awk '/^Requests\/sec/{print $2}' <<<"$out") $(toMs "$(awk '$1=="50%"{print $2}' <<<"$out")") $(toMs "$(awk '$1=="99%"{print $2}' <<<"$out")") $cpu"
      done
    done
    for name in direct gateway; do
      median=$(for round in $(seq $rounds); do echo "${runs[$name,$round]}"; done | median)
      read -r r p50 p99 cpu <<<"$median"
      rps[$name]=$r
      printf '%-8s %6s %12s %10s %10s %20s\n' $name $c "$r" "$p50" "$p99" "$cpu"
    done
    awk -v g="${rps[gateway]}" -v d="${rps[direct]}" -v c=$c 'BEGIN{printf "ratio at %d: %.2f of direct (goal 0.8)\n", c, g / d}'
  done
}

echo "== small responses: wrk, GET /tree (JSON echo, ~1 KiB); $rounds rounds of ${seconds}s per path, direct and"
echo "   gateway in turn, so that a load coming and going on the machine falls on both; the median round is shown"
conns="1 16 64" smallResponses
echo
echo "== the same, a connection per request, as the proxy in front of the gateway opens them (Connection: close)"
conns="1 16" smallResponses -H "Connection: close"

bytes=$((bodyMiB * 1024 * 1024))
echo
echo "== large bodies: ${bodyMiB} MiB (curl), $rounds rounds, the median shown"
printf '%-8s %12s %12s\n' path 'down MB/s' 'up MB/s'
declare -A down up
for name in direct gateway; do
  downs=() ups=()
  for round in $(seq $rounds); do
    downs+=("$(curl -s -o /dev/null -w '%{speed_download}' -H "Host: ${host[$name]}" -H "Authorization: token $token" "${url[$name]}/download?bytes=$bytes")")
    ups+=("$(head -c "$bytes" /dev/zero | curl -s -o /dev/null -w '%{speed_upload}' -T - -H "Host: ${host[$name]}" -H "Authorization: token $token" "${url[$name]}/upload")")
  done
  down[$name]=$(printf '%s\n' "${downs[@]}" | median | awk '{printf "%.1f", $1/1e6}')
  up[$name]=$(printf '%s\n' "${ups[@]}" | median | awk '{printf "%.1f", $1/1e6}')
  printf '%-8s %12s %12s\n' $name "${down[$name]}" "${up[$name]}"
done
awk -v gd="${down[gateway]}" -v dd="${down[direct]}" -v gu="${up[gateway]}" -v du="${up[direct]}" \
  'BEGIN{printf "ratios: download %.2f, upload %.2f of direct (goal 0.9)\n", gd / dd, gu / du}'

echo
echo "== $idleHosts idle host connections"
before=$(rssKiB $gatewayPid)
$build/tests/server/gateway/gateway_bench_peer idle "$gatewayPort" "$idleHosts" >"$work/idle.out" 2>&1 & pids+=($!)
for _ in $(seq 1200); do grep -q '^open' "$work/idle.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^open' "$work/idle.out" || { cat "$work/idle.out"; exit 1; }
sleep 2
held=$(rssKiB $gatewayPid)
t0=$(cpuTicks $gatewayPid); sleep 10; t1=$(cpuTicks $gatewayPid)
awk -v b="$before" -v h="$held" -v n="$idleHosts" -v t=$((t1 - t0)) -v u=$tickMicros 'BEGIN{
  printf "gateway resident memory: %d KiB before, %d KiB holding them (%.1f KiB each; goal: all in 1 GiB)\n", b, h, (h - b) / n
  printf "gateway CPU while they idle: %.4f cores (goal 0.05)\n", t * u / 1e6 / 10 }'
