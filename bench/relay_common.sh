# Sourced by the relay benchmarks: strict mode from the checkout's root; builds the release relay
# server ($relayServer), makes a scratch folder ($work) and collects background programs ($pids);
# all of them go when the script ends. The notebook stand-in and its clients share $token.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
buildLog=$(mktemp)
{ cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF &&
  cmake --build build/release --target kestrova-relay-server -j2; } >"$buildLog" 2>&1 || { cat "$buildLog"; exit 1; }
rm -f "$buildLog"
relayServer=build/release/agent/relay/kestrova-relay-server
token=bench-token

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Resident memory of the given processes together.
rssKiB() { local total=0; for p in "$@"; do total=$((total + $(awk '/VmRSS/{print $2}' "/proc/$p/status"))); done; echo "$total"; }

# The notebook stand-in; sets $notebookPid, and $notebookPort to the port it chose the first
# time: started again, it listens on that same port.
startNotebookStandin() {
  rm -f "$work/notebook.out"
  node tests/support/fixtures/notebook_standin.js "$token" 60000 "${notebookPort:-0}" > "$work/notebook.out" &
  notebookPid=$!
  pids+=($notebookPid)
  for _ in $(seq 50); do [ -s "$work/notebook.out" ] && break; sleep 0.1; done
  notebookPort=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/notebook.out")
}

# The relay server in front of the stand-in (or of $relayTargetPort when set) with the given
# threads and, when given, a descriptor limit it cannot raise; runs on the CPUs $proxyCPUs names
# when set. Sets $relayPid and $relayPort.
startRelay() {
  (if [ -n "${2:-}" ]; then ulimit -n "$2"; fi
   exec ${proxyCPUs:+taskset -c "$proxyCPUs"} "$relayServer" 127.0.0.1:0 \
     "http://127.0.0.1:${relayTargetPort:-$notebookPort}" "$1") > "$work/relay.out" &
  relayPid=$!
  pids+=($relayPid)
  for _ in $(seq 50); do [ -s "$work/relay.out" ] && break; sleep 0.1; done
  relayPort=$(awk '{print $2}' "$work/relay.out")
}
