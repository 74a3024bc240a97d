#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan and UBSan, build/fuzz) and runs each for
# a number of executions from its seed corpus. Prints executions and crashes per target; a crash
# leaves its input as build/fuzz/runs/<target>-crash-* and makes the script fail.
#   bench/fuzz.sh [executions per target, default 1000000] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000000}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(reply_json_fuzz registration_body_fuzz relay_headers_fuzz settings_fuzz
           server_json_input_fuzz server_identity_fuzz server_money_input_fuzz gateway_framer_fuzz)
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
buildLog=$(mktemp)
# Every core: the largest compile (clang, ASan, the server's Beast code) peaks near 0.5 GiB.
{ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
    -DKESTROVA_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" &&
  cmake --build build/fuzz --target "${targets[@]}" -j"$(nproc)"; } >"$buildLog" 2>&1 || { cat "$buildLog"; exit 1; }
rm -f "$buildLog"

out=build/fuzz/runs
mkdir -p "$out"
failed=0
printf '%-28s %12s %8s\n' target executions crashes
for target in "${targets[@]}"; do
  mkdir -p "$out/$target-corpus"
  rm -f "$out/$target"-crash-* "$out/$target"-leak-* "$out/$target"-timeout-* "$out/$target"-oom-*
  log="$out/$target.log"
  # New inputs go to the build folder's corpus; the repository's seeds are only read.
  build/fuzz/tests/fuzz/"$target" -runs="$runs" -artifact_prefix="$out/$target-" -print_final_stats=1 \
    "$out/$target-corpus" "tests/fuzz/$target/corpus" >"$log" 2>&1 || true
  executions=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  [ -n "$executions" ] || executions=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  crashes=$(find "$out" -maxdepth 1 -name "$target-*" -type f ! -name '*.log' | wc -l)
  [ "$crashes" -eq 0 ] || failed=1
  printf '%-28s %12s %8s\n' "$target" "${executions:-0}" "$crashes"
done
exit $failed
