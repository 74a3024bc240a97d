#!/usr/bin/env bash
# Window shell benchmark: the program against a minimal WebKitGTK window on the same page.
# Prints start-to-loaded time, PSS (program + WebKit processes) and CPU over 20 s idle.
# Uses $DISPLAY when set, else an Xvfb display of its own. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrova >/dev/null
minimal="$build/bench/minimal-webkit-window"
mkdir -p "$(dirname "$minimal")"
if [ ! -x "$minimal" ] || [ bench/minimal_webkit_window.c -nt "$minimal" ]; then
  cc -O2 bench/minimal_webkit_window.c -o "$minimal" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  display=$((500 + RANDOM % 400))
  Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  export DISPLAY=":$display"
  sleep 1
fi
echo "GL renderer: $(glxinfo -B 2>/dev/null | sed -n 's/.*OpenGL renderer string: //p' || true)"
node bench/shell_measure.mjs "$build/app/kestrova" "$minimal" "$PWD/$build/frontend/dist" "${IDLE_SECONDS:-20}"
