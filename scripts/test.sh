#!/usr/bin/env bash
# Builds and runs the whole test suite. Usage: scripts/test.sh [release|sanitize|debug|tsan]
# (tsan runs only the tests labelled concurrency; the others end with the fault suite,
# scripts/faults.sh). The Python package's pytest tests (tests/python/, label python) and the
# scripts' Python tests are CTest tests too, so ctest runs them with the C++ suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
run=()
# g++ 12's ThreadSanitizer cannot map its shadow memory under more than 28 bits of mmap
# randomisation ("unexpected memory mapping"); without address randomisation it can.
if [ "$preset" = tsan ] && [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
  run=(setarch "$(uname -m)" -R)
fi
# Each part's ctest summary ("100% tests passed, 0 tests failed out of 608") is kept in the log as
# it is shown; the last line adds them up, so one line tells how many tests the script ran.
summary="build/$preset/test-summary.log"
: >"$summary"
status=0
if [ "$preset" = tsan ]; then
  "${run[@]}" ctest --preset "$preset" 2>&1 | tee -a "$summary" || status=$?
else
  # The fault suite runs on its own, so the cases this machine cannot set up are listed.
  ctest --preset "$preset" -LE faults 2>&1 | tee -a "$summary" || status=$?
  if [ "$status" -eq 0 ]; then
    scripts/faults.sh "$preset" 2>&1 | tee -a "$summary" || status=$?
  fi
fi
# "N% tests passed, F tests failed out of T" of every part.
read -r failed total < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p' "$summary" |
  awk '{ f += $1; t += $2 } END { print f + 0, t + 0 }')
if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$total" -gt 0 ]; then
  echo "All $total tests passed"
else
  echo "$failed of $total tests failed" >&2
  exit "$(( status == 0 ? 1 : status ))"
fi
