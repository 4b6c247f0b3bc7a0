#!/usr/bin/env bash
# Runs the fault suite (the tests labelled faults: text outputs at FIFOs and devices, a full tmpfs,
# file size and memory limits, allocation failures, signals, a second run on the same outputs) on
# a built preset, and prints each case this machine could not set up with the reason.
# Usage: scripts/faults.sh [release|sanitize|debug]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
log="build/$preset/faults.log"
status=0
ctest --preset "$preset" -L faults --output-on-failure -V >"$log" 2>&1 || status=$?
# Each skipped case says why on a line of its own ("skipped ...: ... (reason)").
grep -oE 'skipped .*|\[  SKIPPED \] .*' "$log" | sort -u || true
grep -E '^[0-9]+% tests passed|tests failed' "$log" || true
if [ "$status" -ne 0 ]; then
  grep -E 'Failure|FAILED|Expected|Actual|Which is' "$log" | head -40 >&2
  echo "fault suite failed, see $log" >&2
fi
exit "$status"
