#!/usr/bin/env bash
# Sets up the machine, builds the program and opens it against the development marketplace:
# the development backend and the identity emulator are started when they are not running yet,
# and stay up for further instances (stop them with: kill $(cat ~/.local/state/kestrova/*.pid)).
#   KESTROVA_INSTANCE=renter bash scripts/run.sh   opens a second instance with its own sign-in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

backendPort="${KESTROVA_DEV_BACKEND_PORT:-8787}"
emulatorPort="${KESTROVA_DEV_EMULATOR_PORT:-9099}"
state="${XDG_STATE_HOME:-$HOME/.local/state}/kestrova"
mkdir -p "$state"

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if ! listening "$emulatorPort"; then
  echo "run: starting the identity emulator on 127.0.0.1:$emulatorPort (log: $state/auth-emulator.log)"
  setsid bash scripts/auth-emulator.sh "$emulatorPort" > "$state/auth-emulator.log" 2>&1 < /dev/null &
  echo $! > "$state/auth-emulator.pid"
fi
if ! listening "$backendPort"; then
  echo "run: starting the development backend on 127.0.0.1:$backendPort (log: $state/server.log)"
  setsid "$build/server/kestrova-server" --listen "127.0.0.1:$backendPort" --test-checkout \
    --project-id demo-kestrova --identity-emulator-url "http://127.0.0.1:$emulatorPort" \
    --workspace-tunnel local > "$state/server.log" 2>&1 < /dev/null &
  echo $! > "$state/server.pid"
fi
bash scripts/wait-for-port.sh 127.0.0.1 "$emulatorPort" 90
bash scripts/wait-for-port.sh 127.0.0.1 "$backendPort" 30

if ! command -v docker >/dev/null || ! command -v nvidia-smi >/dev/null; then
  echo "run: docker or nvidia-smi is missing here, so a rental's workspace is a local jupyter-notebook (workspaceRunner \"local\")."
  export KESTROVA_WORKSPACE_RUNNER="${KESTROVA_WORKSPACE_RUNNER:-local}"
fi

instance="${KESTROVA_INSTANCE:-}"
if [ -n "$instance" ]; then
  export KESTROVA_DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/kestrova/instances/$instance"
fi
export KESTROVA_BACKEND_URL="http://127.0.0.1:$backendPort"
# The rest the program learns from the backend (its client configuration).
exec "$build/app/kestrova"
