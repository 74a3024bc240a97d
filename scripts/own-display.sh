#!/usr/bin/env bash
# usage: own-display.sh COMMAND [ARG...] — runs COMMAND with DISPLAY set to an Xvfb display of its
# own, ended with it. Window suites that move the pointer, press keys or run a window manager get
# one each, so they run side by side instead of taking turns on one shared display.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: own-display.sh COMMAND [ARG...]" >&2; exit 2; }

# Xvfb picks a free display number itself and writes it once it takes connections: no guessed
# number two suites could both pick.
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$ready"' EXIT
for ((i = 0; i < 300; i++)); do
  [ -s "$ready" ] && grep -q . "$ready" && break
  kill -0 "$server" 2>/dev/null || { echo "own-display: Xvfb ended before it took connections" >&2; exit 1; }
  sleep 0.1
done
number=$(tr -dc '0-9' <"$ready")
[ -n "$number" ] || { echo "own-display: Xvfb named no display within 30 s" >&2; exit 1; }
export DISPLAY=":$number"
"$@"
