#!/usr/bin/env bash
# Workspace relay benchmark on loopback: our relay and nginx configured as the same streaming
# reverse proxy (HTTP/1.1, a kept connection to the target for every client connection), each
# with one worker per CPU, pinned to the same CPUs. Small responses come from a target much
# faster than either proxy (nginx answering a fixed ~1 KiB JSON on CPUs of its own), so
# requests/s compares the proxies, not what is behind them; large bodies and WebSockets come
# from the notebook stand-in. Prints requests/s, p50/p99 latency and the proxies' CPU time per
# request (user and system apart, from /proc of the proxy's own processes) at several
# concurrencies (wrk), large-body throughput, the relay's memory with 1,000 idle WebSockets,
# and the ratios.
#   bench/relay.sh [seconds per wrk run, default 5] [large body MiB, default 2048]
# CPUs: the ones the script may run on (`taskset -c 10-12 bench/relay.sh`) are split among the
# proxies (a third, each proxy in turn), the fast target (as many) and wrk (the rest); with ten
# or more, 2 / 4 / 4. RELAY_BENCH_PROXY_CPUS, RELAY_BENCH_TARGET_CPUS and RELAY_BENCH_CLIENT_CPUS
# override each part.
source "$(dirname "$0")/relay_common.sh"
seconds=${1:-5}
bodyMiB=${2:-2048}
read -r splitProxy splitTarget splitClient < <(python3 -c '
import os
cpus = sorted(os.sched_getaffinity(0))
if len(cpus) < 3:
    raise SystemExit("bench/relay.sh needs at least 3 CPUs, has %d" % len(cpus))
proxy, target = (2, 4) if len(cpus) >= 10 else (len(cpus) // 3, len(cpus) // 3)
parts = cpus[:proxy], cpus[proxy:proxy + target], cpus[proxy + target:proxy + 2 * target if len(cpus) >= 10 else None]
print(*(",".join(map(str, part)) for part in parts))')
proxyCPUs=${RELAY_BENCH_PROXY_CPUS:-$splitProxy}
targetCPUs=${RELAY_BENCH_TARGET_CPUS:-$splitTarget}
clientCPUs=${RELAY_BENCH_CLIENT_CPUS:-$splitClient}
# One worker (relay thread, nginx process) per proxy CPU; wrk threads likewise.
threads=$(taskset -c "$proxyCPUs" nproc)
clientThreads=$(taskset -c "$clientCPUs" nproc)
chmod 755 "$work" # nginx workers may run as another user

# nginx under $work/$1 with the given worker count, events and server blocks; sets $startedPid.
startNginx() {
  local dir="$work/$1" workers=$2 cpus=$3 serverBlock=$4
  mkdir -p "$dir/logs"
  cat > "$dir/nginx.conf" <<CONF
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
  $serverBlock
}
CONF
  taskset -c "$cpus" nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>"$dir/logs/start.log" &
  startedPid=$!
  pids+=($startedPid)
}

# nginx as the streaming reverse proxy in front of port $1; sets $nginxPid and $nginxPort.
startNginxProxy() {
  nginxPort=$(freePort)
  startNginx "nginx-$1" "$threads" "$proxyCPUs" "
  map \$http_upgrade \$connection_upgrade { default upgrade; '' ''; }
  # As many kept connections as the relay keeps (one per client connection): with fewer, nginx
  # would open and close target connections at the higher concurrencies and pay for that.
  upstream target { server 127.0.0.1:$1; keepalive 1024; keepalive_requests 1000000; }
  server {
    listen 127.0.0.1:$nginxPort;
    client_max_body_size 0;
    location / {
      proxy_pass http://target;
      proxy_http_version 1.1;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$connection_upgrade;
      proxy_buffering off;
      proxy_request_buffering off;
      proxy_read_timeout 1d;
    }
  }"
  nginxPid=$startedPid
  bash scripts/wait-for-port.sh 127.0.0.1 "$nginxPort" 10 >/dev/null
}

stopProxies() { kill "$relayPid" "$nginxPid"; wait "$relayPid" "$nginxPid" 2>/dev/null || true; }

# The fast target: a fixed JSON answer of about the stand-in's echo size.
fastPort=$(freePort)
answer=$(python3 -c 'import json; print(json.dumps({"url": "/tree?x=1", "method": "GET", "headers": ["x-pad", "p" * 900]}))')
startNginx fast 4 "$targetCPUs" "
  server {
    listen 127.0.0.1:$fastPort;
    location / { default_type application/json; return 200 '$answer'; }
  }"
bash scripts/wait-for-port.sh 127.0.0.1 "$fastPort" 10 >/dev/null

relayTargetPort=$fastPort startRelay "$threads"
startNginxProxy "$fastPort"

declare -A port=([direct]=$fastPort [relay]=$relayPort [nginx]=$nginxPort)
declare -A rps p50 p99 cpu down up
order=(direct relay nginx)
concurrencies=(1 16 64 256 1024)

# wrk prints latency with units; normalise to milliseconds.
toMs() { awk -v v="$1" 'BEGIN{ if (v ~ /us$/) printf "%.3f", v/1000; else if (v ~ /ms$/) printf "%.3f", v+0; else if (v ~ /s$/) printf "%.3f", v*1000; else print v }'; }

# CPU time of the given processes together, in clock ticks: user, then system.
cpuTicks() {
  local user=0 system=0 u s
  for p in "$@"; do read -r u s < <(awk '{print $14, $15}' "/proc/$p/stat"); user=$((user + u)); system=$((system + s)); done
  echo "$user $system"
}
nginxWorkers() { pgrep -P "$nginxPid" | tr '\n' ' '; }
tickMicros=$((1000000 / $(getconf CLK_TCK)))
# Microseconds a request from clock ticks and requests.
perRequest() { awk -v t="$1" -v r="$2" -v u="$tickMicros" 'BEGIN{printf "%.1f", t * u / r}'; }

# Each target settles in over its first requests (the stand-in's first seconds had the slowest
# tails, whichever target came first): each target is warmed up, unmeasured, before any run.
for name in "${order[@]}"; do
  taskset -c "$clientCPUs" wrk -t"$clientThreads" -c16 -d"${seconds}s" -H "Authorization: token $token" "http://127.0.0.1:${port[$name]}/tree?x=1" >/dev/null
done

# CPU per request is the proxy's own cost, which a busy machine blurs far less than requests/s.
echo "== small responses: wrk, ${seconds}s per run, GET /tree (fixed JSON, ~1 KiB, from the fast target)"
echo "   proxies on CPUs $proxyCPUs, target on $targetCPUs, wrk on $clientCPUs"
printf '%-7s %6s %12s %10s %10s %14s %16s\n' target conns 'requests/s' 'p50 ms' 'p99 ms' 'CPU us/request' '(user + system)'
for c in "${concurrencies[@]}"; do
  t=$(( c < clientThreads ? c : clientThreads ))
  for name in "${order[@]}"; do
    case $name in relay) procs="$relayPid" ;; nginx) procs="$(nginxWorkers)" ;; *) procs="" ;; esac
    read -r user0 system0 < <(cpuTicks $procs)
    out=$(taskset -c "$clientCPUs" wrk -t"$t" -c"$c" -d"${seconds}s" --latency -H "Authorization: token $token" "http://127.0.0.1:${port[$name]}/tree?x=1")
    read -r user1 system1 < <(cpuTicks $procs)
    requests=$(awk '/requests in/{print $1}' <<<"$out")
    cpu[$name,$c]="-"
    split="-"
    if [ -n "$procs" ]; then
      cpu[$name,$c]=$(perRequest $((user1 + system1 - user0 - system0)) "$requests")
      split="$(perRequest $((user1 - user0)) "$requests") + $(perRequest $((system1 - system0)) "$requests")"
    fi
    rps[$name,$c]=$(awk '/^Requests\/sec/{print $2}' <<<"$out")
    p50[$name,$c]=$(toMs "$(awk '$1=="50%"{print $2}' <<<"$out")")
    p99[$name,$c]=$(toMs "$(awk '$1=="99%"{print $2}' <<<"$out")")
    printf '%-7s %6s %12s %10s %10s %14s %16s\n' "$name" "$c" "${rps[$name,$c]}" "${p50[$name,$c]}" "${p99[$name,$c]}" "${cpu[$name,$c]}" "$split"
  done
done

# Large bodies and WebSockets need the stand-in's routes: both proxies go in front of it now.
stopProxies
startNotebookStandin
startRelay "$threads"
startNginxProxy "$notebookPort"
port=([direct]=$notebookPort [relay]=$relayPort [nginx]=$nginxPort)

bytes=$((bodyMiB * 1024 * 1024))
echo
echo "== large bodies: ${bodyMiB} MiB download and upload (curl)"
printf '%-7s %14s %14s\n' target 'down MB/s' 'up MB/s'
relayBefore=$(rssKiB "$relayPid")
for name in "${order[@]}"; do
  base="http://127.0.0.1:${port[$name]}"
  d=$(curl -s -o /dev/null -w '%{speed_download}' -H "Authorization: token $token" "$base/download?bytes=$bytes")
  u=$(head -c "$bytes" /dev/zero | curl -s -o /dev/null -w '%{speed_upload}' -T - -H "Authorization: token $token" "$base/upload")
  down[$name]=$(awk -v v="$d" 'BEGIN{printf "%.1f", v/1e6}')
  up[$name]=$(awk -v v="$u" 'BEGIN{printf "%.1f", v/1e6}')
  printf '%-7s %14s %14s\n' "$name" "${down[$name]}" "${up[$name]}"
done
relayAfter=$(rssKiB "$relayPid")
echo "relay resident memory: ${relayBefore} KiB before, ${relayAfter} KiB after $((2 * bodyMiB)) MiB through each proxy"

echo
echo "== 1,000 idle WebSockets (each echoed once, then held)"
for name in relay nginx; do
  if [ "$name" = relay ]; then procs="$relayPid"; else procs="$nginxPid $(nginxWorkers)"; fi
  before=$(rssKiB $procs)
  mkfifo "$work/hold-$name"
  node bench/idle_websockets.js "ws://127.0.0.1:${port[$name]}/ws" 1000 < "$work/hold-$name" > "$work/ws-$name.out" &
  wsPid=$!
  exec 7> "$work/hold-$name"
  for _ in $(seq 300); do grep -q '^open' "$work/ws-$name.out" 2>/dev/null && break; sleep 0.1; done
  held=$(cat "$work/ws-$name.out")
  sleep 1
  during=$(rssKiB $procs)
  exec 7>&-
  wait "$wsPid" || true
  echo "$name: ${held:-not all open}; resident memory ${before} KiB -> ${during} KiB (+$((during - before)) KiB, $(( (during - before) * 1024 / 1000 )) bytes per WebSocket)"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "n/a" }'; }
echo
echo "== ratios (requests/s and MB/s: above 1 means the relay is faster; CPU/request: below 1 means it is cheaper)"
printf '%-22s %12s %12s\n' '' 'relay/nginx' 'relay/direct'
for c in "${concurrencies[@]}"; do
  printf '%-22s %12s %12s\n' "requests/s, $c conns" "$(ratio "${rps[relay,$c]}" "${rps[nginx,$c]}")" "$(ratio "${rps[relay,$c]}" "${rps[direct,$c]}")"
done
for c in "${concurrencies[@]}"; do
  printf '%-22s %12s\n' "CPU/request, $c conns" "$(ratio "${cpu[relay,$c]}" "${cpu[nginx,$c]}")"
done
printf '%-22s %12s %12s\n' 'download MB/s' "$(ratio "${down[relay]}" "${down[nginx]}")" "$(ratio "${down[relay]}" "${down[direct]}")"
printf '%-22s %12s %12s\n' 'upload MB/s' "$(ratio "${up[relay]}" "${up[nginx]}")" "$(ratio "${up[relay]}" "${up[direct]}")"
