#!/usr/bin/env bash
# Soak of the relay: 1,000 client connections for 60 s of mixed small requests, 1 MiB bodies
# and WebSockets; halfway through, the notebook stand-in behind it is killed and started again
# two seconds later. Prints how the requests ended, the WebSocket echoes, and the relay's
# resident memory: fresh, after a 5 s warm-up with the same traffic (the level of a relay that
# has served such load before), at the peak of the run, and after the clients left.
#   bench/relay_soak.sh [seconds, default 60] [connections, default 1000]
source "$(dirname "$0")/relay_common.sh"
seconds=${1:-60}
connections=${2:-1000}

startNotebookStandin
startRelay 2

fresh=$(rssKiB "$relayPid")
node bench/relay_soak.js "$relayPort" "$connections" 5 "$token" > /dev/null
sleep 2
before=$(rssKiB "$relayPid")
node bench/relay_soak.js "$relayPort" "$connections" "$seconds" "$token" > "$work/soak.out" &
soakPid=$!
pids+=($soakPid)
peak=$before
sample() { local now; now=$(rssKiB "$relayPid"); [ "$now" -gt "$peak" ] && peak=$now; true; }
for _ in $(seq "$seconds"); do sleep 0.5; sample; done # half the run
kill -9 "$notebookPid"
wait "$notebookPid" 2>/dev/null || true
echo "notebook stand-in killed at $((seconds / 2)) s; started again 2 s later"
for _ in 1 2 3 4; do sleep 0.5; sample; done
startNotebookStandin
while kill -0 "$soakPid" 2>/dev/null; do sleep 0.5; sample; done
wait "$soakPid"
sleep 2
after=$(rssKiB "$relayPid")
kill -0 "$relayPid" 2>/dev/null && alive=yes || alive=no

python3 - "$(cat "$work/soak.out")" "$connections" "$seconds" <<'PY'
import json, sys
c = json.loads(sys.argv[1])
print(f"{sys.argv[2]} connections, {sys.argv[3]} s: {c['requests']} requests: {c['ok']} answered 200, "
      f"{c['badGateway']} given 502, {c['otherStatus']} other status, {c['unanswered']} cut unanswered "
      f"({c['unansweredBodies']} of them 1 MiB bodies in flight)")
print(f"WebSockets: {c['wsEchoes']} echoes, {c['wsBadEchoes']} wrong, {c['wsReconnects']} reconnects")
PY
echo "relay alive: $alive; resident memory: ${fresh} KiB fresh, ${before} KiB after the warm-up, ${peak} KiB peak,"
echo "${after} KiB after the clients left"
