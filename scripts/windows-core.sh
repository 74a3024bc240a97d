#!/usr/bin/env bash
# Cross-builds the host agent's core for 64-bit Windows (mingw-w64) and runs its suites under
# Wine, headless. Needs the packages of scripts/setup.sh. Build folder: build/windows (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}

for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "windows-core: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O1 without debug information: unoptimised Beast objects overflow the COFF string table
# (section names of seven digits at most), and -g quadruples their size. Asserts stay on.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1 -DKESTROVA_WERROR=ON --no-warn-unused-cli "${launcher[@]}"
cmake --build "$build" -j"$(nproc)"

# What does not run on Windows here, each with its reason.
echo "windows-core: not run under Wine:"
echo "  relay_functional_test, relay_limits_test, relay_notebook_test (not built): the relay in front of"
echo "    the Node notebook stand-in and of Debian's jupyter-notebook; a Windows process under Wine cannot"
echo "    start Linux's node or notebook server with a pipe for its output."
echo "  DescriptorLimit (not built): POSIX's soft and hard limits; Windows has a fixed budget instead."
echo "  endpoint_test's endpoint task cases (not built; the address form runs): their ngrok agent and"
echo "    backend stand-ins are Node behind POSIX shell wrappers, and the suite redirects descriptors."
echo "  AgentWiring.NgrokTunnelRunsTheConfiguredAgentProgram: its tunnel agent program is a shell script."
echo "  agent_test's LocalNotebookTest (not built) and AgentWiring.TheLocalRunnerServesWhereTheRelayLooksFromTheDataFolder:"
echo "    they start Debian's jupyter-notebook, a Linux program."
export GTEST_FILTER="-AgentWiring.NgrokTunnelRunsTheConfiguredAgentProgram:AgentWiring.TheLocalRunnerServesWhereTheRelayLooksFromTheDataFolder"

# Each suite runs through scripts/wine-suite.sh (the build's emulator): headless, in a prefix of
# the build folder, with Wine's services on a log file, within a limit of its own that names the
# case a hung suite was in. The prefix's server is ended with the run. One suite at a time: side by
# side, a loopback call of tunnel_test's NgrokApi cases once waited out its 10 s limit under Wine.
export WINEPREFIX="$PWD/$build/wineprefix"
trap 'wineserver -k 2>/dev/null || true' EXIT
ctest --test-dir "$build" --output-on-failure
