#!/usr/bin/env bash
# Sets up the machine, builds the program and opens it against the development marketplace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ ! -x "$build/app/kestrova" ]; then
  echo "run: the program window is not built yet; the settings library and tests are." >&2
  exit 0
fi
exec "$build/app/kestrova"
