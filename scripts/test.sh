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
if [ "$preset" = tsan ]; then
  "${run[@]}" ctest --preset "$preset"
else
  # The fault suite runs on its own, so the cases this machine cannot set up are listed.
  ctest --preset "$preset" -LE faults
  scripts/faults.sh "$preset"
fi
