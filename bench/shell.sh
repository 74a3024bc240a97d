#!/usr/bin/env bash
# Window shell benchmark: the program against a minimal WebKitGTK window on the same page.
# Prints start-to-loaded time, PSS (program + WebKit processes), CPU over 20 s idle with the window
# visible, hidden under another window and minimised, and the frames per second it shows.
# Uses $DISPLAY when set (minimising needs a window manager there), else an Xvfb display of its
# own with openbox. Run from anywhere. On a machine shared with other work, BENCH_NICE=-10 (root)
# runs the display and the measured windows ahead of it, as on an idle desktop. LOAD_RUNS=n adds n
# more starts of the program and the minimal window in turns, and prints their load figures with
# the medians.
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
probe="$build/bench/window-probe"
if [ ! -x "$probe" ] || [ bench/window_probe.c -nt "$probe" ]; then
  cc -O2 bench/window_probe.c -o "$probe" $(pkg-config --cflags --libs x11 xdamage)
fi

nice=${BENCH_NICE:+nice -n $BENCH_NICE}
if [ -z "${DISPLAY:-}" ]; then
  display=$((500 + RANDOM % 400))
  $nice Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$display"
  sleep 1
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null; kill "$xvfb" 2>/dev/null || true' EXIT
  sleep 1
fi
renderer=$(glxinfo -B 2>/dev/null | sed -n 's/.*OpenGL renderer string: //p' || true)
echo "GL renderer: ${renderer:-unknown (no glxinfo)}"
$nice node bench/shell_measure.mjs "$build/app/kestrova" "$minimal" "$probe" "$PWD/$build/frontend/dist" "${IDLE_SECONDS:-20}"
