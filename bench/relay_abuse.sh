#!/usr/bin/env bash
# The relay under abuse, with the usual 1,024 descriptors: 1,000 stalled uploads, then 1,000
# slow heads, held open while a renter's requests are timed, then the renter again once they
# left. Each abuse runs twice: attackers that hold what they opened, and a flood in which every
# attacker the relay closes comes back at once. Prints the renter's answer times, how the relay
# treated the attackers, and its resident memory.
#   bench/relay_abuse.sh [seconds per scenario, default 20] [attackers, default 1000]
source "$(dirname "$0")/relay_common.sh"
seconds=${1:-20}
attackers=${2:-1000}

startNotebookStandin
startRelay 2 1024
echo "relay with 1,024 descriptors: at most $(awk '{print $4}' "$work/relay.out") client connections at once"
echo

printf '%-22s %7s %8s %11s %11s %8s %11s %11s %15s\n' scenario 'held' 'closed' 'renter p50' 'renter max' \
  'retries' 'after p50' 'after max' 'relay MiB'
for mode in stalled-upload slow-head; do
  for reopen in 0 1; do
    out=$(node bench/relay_abuse.js "$mode" "$relayPort" "$attackers" "$seconds" "$token" "$relayPid" "$reopen")
    python3 - "$out" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
name = r['mode'] + (', flood' if r['reopen'] else ', held')
print(f"{name:<22} {r['heldAtEnd']:>7} {r['closedByRelay']:>8} {r['renterP50ms']:>9}ms {r['renterMaxMs']:>9}ms "
      f"{r['renterRetries']:>8} {r['afterP50ms']:>9}ms {r['afterMaxMs']:>9}ms "
      f"{r['relayMiBBefore']:>5}/{r['relayMiBPeak']}/{r['relayMiBEnd']}")
PY
    kill -0 "$relayPid" 2>/dev/null || { echo "the relay died"; exit 1; }
  done
done
echo
echo "held: attacker connections open at the end (accepted or still queued); closed: attacker"
echo "connections the relay closed (re-opened at once in a flood); renter: $seconds s of requests on"
echo "fresh connections, one every 200 ms, timed from the first try, retried at once when closed"
echo "unanswered; after: 10 requests once the attackers left; relay MiB: resident memory"
echo "before/peak/end."
