#!/usr/bin/env bash
# Load figures for the development backend: requests per second and latency percentiles for the
# machine list and for start/stop rental pairs under concurrent clients, and the server's peak RSS.
# usage: bench/devbackend.sh [SECONDS]   (traffic goes to loopback only; wrk stops by itself)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
build=build/release
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target kestrova-devbackend; } > "/tmp/devbackend-bench-build.log" 2>&1; then
  tail -30 /tmp/devbackend-bench-build.log
  exit 1
fi

work="$(mktemp -d)"
serverPid=""
cleanup() { [ -n "$serverPid" ] && kill "$serverPid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

secret="bench-secret-$RANDOM$RANDOM"
# No agent polls the bench's machines: they stay listed for the whole run.
"$build/devbackend/kestrova-devbackend" --listen 127.0.0.1:0 --db "$work/db.sqlite3" \
  --payment-key-secret "$secret" --host-silence-limit 86400 > "$work/out" 2> "$work/err" &
serverPid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/out" && break; sleep 0.1; done
base="$(sed -n 's/^listening on //p' "$work/out")"
[ -n "$base" ] || { echo "server did not start"; cat "$work/err"; exit 1; }

# Identity tokens of the emulator are unsigned: the bench writes its own, shaped the same way.
token() {
  python3 - "$1" <<'PY'
import base64, json, sys, time
b = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).decode().rstrip("=")
now = int(time.time())
print(b({"alg": "none", "typ": "JWT"}) + "." + b({"iss": "https://securetoken.google.com/demo-kestrova",
      "aud": "demo-kestrova", "sub": sys.argv[1], "iat": now, "exp": now + 3600}) + ".")
PY
}
post() { curl -sf "$base$1" -H 'Content-Type: application/json' ${3:+-H "Authorization: Bearer $3"} -d "$2"; }
field() { python3 -c "import json,sys; print(json.load(sys.stdin)[sys.argv[1]])" "$1"; }

for i in $(seq 40); do
  post /api/machines/register "{\"host_id\":\"bench-host\",\"gpu_name\":\"RTX 4090 #$i\",\"vram_gb\":24,\"hourly_rate\":60}" >/dev/null
done

clients=8
lua="$work/pairs.lua"
{
  echo "local renters = {"
  for i in $(seq "$clients"); do
    tok="$(token "bench-renter-$i")"
    machine="$(post /api/machines/register "{\"host_id\":\"bench-host-$i\",\"gpu_name\":\"L4\",\"vram_gb\":24,\"hourly_rate\":1}" | field machine_id)"
    order="$(post /api/payments/create-order '{"amount":500000}' "$tok" | field id)"
    pay="pay_bench$i"
    sig="$(printf '%s|%s' "$order" "$pay" | openssl dgst -sha256 -hmac "$secret" -r | cut -d' ' -f1)"
    post /api/payments/verify "{\"razorpay_payment_id\":\"$pay\",\"razorpay_order_id\":\"$order\",\"razorpay_signature\":\"$sig\",\"amount_paid\":500000}" "$tok" >/dev/null
    echo "  {token = \"$tok\", machine = \"$machine\"},"
  done
  cat <<'LUA'
}
-- One connection per thread, so each thread alternates start and stop on its own machine.
local count = 0
function setup(thread)
  count = count + 1
  thread:set("index", count)
end
function init()
  me = renters[index]
  rental = nil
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
  if rental then rental = nil else rental = string.match(body, '"rental_id":"([^"]+)"') end
end
LUA
} > "$lua"

echo "== GET /api/machines (40 machines listed), 2 threads, 32 connections, ${seconds}s"
wrk -t2 -c32 -d"${seconds}s" --latency "$base/api/machines" | sed -n '/Thread Stats/,$p'
echo
echo "== start/stop pairs, $clients concurrent renters (one machine each), ${seconds}s"
wrk -t"$clients" -c"$clients" -d"${seconds}s" --latency -s "$lua" "$base" | sed -n '/Thread Stats/,$p'
echo "(each pair is two requests; a non-2xx line above would mean refused starts or stops)"
echo
echo "server peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$serverPid/status")"
