#!/usr/bin/env bash
# CTest's launcher for the Windows suites: wine-suite.sh PREFIX PROGRAM [ARGUMENTS...]
# Runs PROGRAM under Wine in the prefix folder PREFIX within KESTROVA_WINE_SUITE_SECONDS (default
# 120): a suite that hangs fails then and names the case it hung in. Whatever the suite started
# and left running is named, ended, and fails the suite.
#
# Wine's own processes (wineserver and the prefix's services) inherit the standard output and
# error of the program that starts them first, and outlive it. Started by a suite, they would hold
# CTest's output pipe, on whose end CTest waits. So they are started here, on a log file.
set -uo pipefail
prefix=$1
shift
limit=${KESTROVA_WINE_SUITE_SECONDS:-120}
log="$prefix.log"
mkdir -p "$prefix"

export WINEPREFIX="$prefix" WINEDEBUG=${WINEDEBUG:--all}
# No menu entries in the user's home, no offer to install Wine's Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"winemenubuilder.exe,mscoree,mshtml=d"}
unset DISPLAY WAYLAND_DISPLAY
# The server stays a minute after its last program: it serves the next suite, and does not
# outlive a test run by much. It refuses (and the first one stays) when it runs already.
wineserver -p60 </dev/null >>"$log" 2>&1 || true
wineboot </dev/null >>"$log" 2>&1

# Every process of the suite carries the mark in its environment; Wine hands it on to each child.
mark="KESTROVA_WINE_RUN=$$.$RANDOM"
processesOfThisRun() {
  grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

output=$(mktemp)
trap 'rm -f "$output"' EXIT
env "$mark" wine "$@" > >(tee "$output") 2>&1 &
suite=$!
for ((tenths = 0; tenths < limit * 10; tenths++)); do
  kill -0 "$suite" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$suite" 2>/dev/null; then
  echo "wine-suite: $(basename "$1") did not finish within $limit s;" \
    "the last case started: $(grep -a '^\[ RUN      \] ' "$output" | tail -n 1 | cut -c14-)"
  kill -KILL $(processesOfThisRun) 2>/dev/null
  wait "$suite"
  exit 124
fi
wait "$suite"
status=$?

# The suite's children end with it (job objects); Wine takes a moment to take them down.
for _ in $(seq 50); do
  [ -z "$(processesOfThisRun)" ] && break
  sleep 0.1
done
left=$(processesOfThisRun)
if [ -n "$left" ]; then
  for pid in $left; do
    echo "wine-suite: left running by $(basename "$1"): $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
  kill -KILL $left 2>/dev/null
  status=1
fi
wait
exit "$status"
