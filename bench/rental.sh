#!/usr/bin/env bash
# Rental benchmark on the release build, two real program windows on an Xvfb display of its own,
# against the development backend and the identity emulator, each rental in a market of its own:
#   with the local runner (Debian's notebook server), RENTALS rentals with the spare workspace the
#   host keeps waiting and as many without, alternating: median and worst of "Rent Now" → ready
#   (the address reported, once the notebook answers through the relay), split into the wait for
#   the host's next poll and the host's own part (seen through a forwarder between host and
#   backend), → the notebook answering through the address, → the first cell's result in the
#   window; and whether the rental took the spare;
#   the memory and CPU of a waiting spare (the idle notebook server) over IDLE_SECONDS (default 60);
#   with the docker runner and a stand-in docker whose container takes RUN_SECONDS (default 3) to
#   start its notebook, "Rent Now" → ready, the poll wait and the host's own part, with and without
#   the spare;
#   then, without the spare and a stand-in image download of PULL_SECONDS (default 20), the first
#   rental's "Rent Now" → address with the image pulled while hosting, and without (the pull
#   fails, so docker run downloads).
#   with ENGINE set (podman or docker), first the container runner against that real engine and the
#   workspace image (scripts/workspace-image.sh): "Rent Now" → ready with and without the spare,
#   and the waiting spare container's memory.
#   Beside the address, the renter's own view: "Rent Now" → the panel showing ready. The clock starts
#   at the press of "Rent Now" (the dialog's confirm follows as soon as it shows); the address counts
#   as reported when the backend takes the host's report, the panel as ready when its text lands.
#   The local runner's rentals run with waiting requests and then as against a backend that does not
#   wait (host polls and panel answered at once); WAITING=1 or WAITING=0 runs everything one way.
# usage: [WAITING=0|1] [ENGINE=podman] bench/rental.sh [rentals]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target kestrova kestrova-server >/dev/null
[ -n "${ENGINE:-}" ] && bash scripts/workspace-image.sh

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
display=$((500 + RANDOM % 400))
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
emulatorPort=$((20000 + RANDOM % 20000))
log="$(mktemp)"
bash scripts/auth-emulator.sh "$emulatorPort" >"$log" 2>&1 &
pids+=($!)
bash scripts/wait-for-port.sh 127.0.0.1 "$emulatorPort" 90
export KESTROVA_TEST_AUTH_EMULATOR="127.0.0.1:$emulatorPort"
KESTROVA_PROGRAM="$PWD/$build/app/kestrova" KESTROVA_SERVER="$PWD/$build/server/kestrova-server" \
  node bench/rental_measure.mjs "${1:-5}" "${PULL_SECONDS:-20}" "${IDLE_SECONDS:-60}" "${RUN_SECONDS:-3}"
