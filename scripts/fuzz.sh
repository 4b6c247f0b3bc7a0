#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang 14) and runs each for a bounded time, starting
# from the seed corpus in fuzz/corpus. Usage: scripts/fuzz.sh [seconds per target, default 20]
# Inputs found along the way stay in build/fuzz/runs; a crash leaves its input there and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
scripts/deps.sh --with-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=build/fuzz/runs
mkdir -p "$work/artifacts"
status=0
for pair in image_input:image parameter_file:parameters whole_run:run tiff_decoder:tiff; do
  target="fuzz_${pair%%:*}"
  seeds="fuzz/corpus/${pair#*:}"
  corpus="$work/${pair#*:}"
  log="$work/$target.log"
  mkdir -p "$corpus"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
    "$corpus" "$seeds" >"$log" 2>&1; then
    echo "$target: FAILED, see $log" >&2
    tail -40 "$log" >&2
    status=1
  fi
  runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  echo "$target: ${runs:-?} executions in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs"
done
exit "$status"
