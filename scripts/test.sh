#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the Debug (sanitizer) build and runs every suite, builds,
# installs, starts and purges the Debian packages, then cross-builds the Windows core and runs its
# suites under Wine. Every build fails on a new compiler warning; the suites run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
# Where the time goes, stage by stage, on standard error at the end.
stages=()
stage() { stages+=("$(printf '%5d s  %s' "$SECONDS" "$1")"); SECONDS=0; }
report() { printf 'test.sh: %s\n' "${stages[@]}" >&2; }
trap report EXIT

bash scripts/setup.sh
stage setup

# Every build on every core; a new compiler warning fails it. ccache (setup.sh installs it) makes a
# second run on the same machine short.
cores=$(nproc)
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
build=build/debug
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_WERROR=ON "${launcher[@]}"
cmake --build "$build" -j"$cores"
stage "Linux build"

# The workspace image from Debian packages, for the container runner's suite against Podman;
# cached per machine (a fresh machine spends about 100 s on it, a cached one nothing).
bash scripts/workspace-image.sh
export KESTROVA_TEST_CONTAINER_ENGINE=podman
stage "workspace image"

# Services the suites share: an identity emulator and a PostgreSQL cluster, and an X display for
# the suites that need one but no pointer or window manager (the window suites start displays of
# their own, scripts/own-display.sh).
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap 'cleanup; report' EXIT

# Ports picked at random where nothing listens, below the range the kernel gives outgoing
# connections (from 32768 here): a listener cannot take a port a connection of a running suite holds.
read -r firstOutgoingPort _ </proc/sys/net/ipv4/ip_local_port_range
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Prints PORT with PORT and PORT+1 free (the emulator takes both).
freePorts() {
  local port
  while port=$((20000 + RANDOM % (firstOutgoingPort - 20001))); listening "$port" || listening "$((port + 1))"; do :; done
  echo "$port"
}

emulatorPort=$(freePorts)
bash scripts/auth-emulator.sh "$emulatorPort" > "$build/auth-emulator.log" 2>&1 &
pids+=($!)
bash scripts/wait-for-port.sh 127.0.0.1 "$emulatorPort" 90
export KESTROVA_TEST_AUTH_EMULATOR="127.0.0.1:$emulatorPort"

# A throwaway PostgreSQL cluster: the store, rule and HTTP suites of the marketplace backend run on it
# as on SQLite. It prints its URI once it takes connections.
postgresPort=$(freePorts)
bash scripts/postgres.sh "$PWD/$build/postgres" "$postgresPort" > "$build/postgres.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 600; i++)); do
  grep -q '^postgresql://' "$build/postgres.log" && break
  sleep 0.1
done
KESTROVA_TEST_POSTGRES="$(grep -m 1 '^postgresql://' "$build/postgres.log")" || { cat "$build/postgres.log" >&2; exit 1; }
export KESTROVA_TEST_POSTGRES

# Sanitizers: leaks inside GTK/WebKit are not ours to fix; everything else stops the test.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Side by side: most suites wait on processes, sockets and browsers more than they compute, so
# twice as many as there are cores (KESTROVA_TEST_JOBS to choose). What suites share is declared
# on them (tests/*/CMakeLists.txt).
bash scripts/own-display.sh ctest --test-dir "$build" --output-on-failure --timeout 900 \
  -j"${KESTROVA_TEST_JOBS:-$((2 * cores))}"
stage "Linux suites"

# The Debian packages, as a user gets them: built from the Release build and checked by the
# distribution's tools, installed on this machine, started under a display, purged.
bash scripts/package.sh
stage "package build"
bash scripts/own-display.sh bash tests/packaging/package_install_test.sh build/release
stage "package install, start, purge"

# The parsers of outside input, fuzzed for a few seconds each (bench/fuzz.sh 1000000 runs them longer).
bash bench/fuzz.sh 20000
stage "fuzz build and runs"

# The Windows core, cross-built with mingw-w64, its suites under Wine.
bash scripts/windows-core.sh
stage "Windows build and suites"
