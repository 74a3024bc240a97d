#!/usr/bin/env bash
# Runs the identity service's emulator (accounts only) on a loopback port, in the foreground.
# usage: auth-emulator.sh PORT [HUB_PORT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${1:?port}"
hubPort="${2:-$((port + 1))}"
state="$(mktemp -d)"
trap 'rm -rf "$state"' EXIT
cat > "$state/firebase.json" <<JSON
{"emulators": {"auth": {"host": "127.0.0.1", "port": $port},
               "hub": {"host": "127.0.0.1", "port": $hubPort},
               "ui": {"enabled": false}, "logging": {"level": "WARN"}}}
JSON
cd "$state"
# Without a network the CLI's own update checks fail quickly; keep them off anyway.
export NO_UPDATE_NOTIFIER=1 FIREBASE_CLI_EXPERIMENTS=
# In the background and waited for, so a TERM stops the emulator and the state folder is removed.
"$root/node_modules/.bin/firebase" emulators:start --only auth --project "${KESTROVA_FIREBASE_PROJECT:-demo-kestrova}" \
  --config "$state/firebase.json" &
emulator=$!
trap 'kill -TERM "$emulator" 2>/dev/null' TERM INT
wait "$emulator" || wait "$emulator"
