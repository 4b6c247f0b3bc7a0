#!/usr/bin/env bash
# One whole measurement on a seeded synthetic porous sample, timed with /usr/bin/time -v.
# Usage: bench/whole_run.sh [SIZE] [POINTS] [THREADS] [MEMORY_LIMIT_MIB] [POROSITY] [METRIC]
#   (defaults 256 and 27, "Stratified", Seed 5; THREADS absent or empty: every CPU;
#   MEMORY_LIMIT_MIB absent or 0: what the machine has; POROSITY the sample's pore fraction,
#   make_sample's 0.45 by default; METRIC the Metric key, absent or empty: left out)
# Works in build/whole_run/; prints the result file, wall time, peak memory and the seconds at
# which each stage began (from the console lines, stamped as they arrive).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/parameters.sh
size="${1:-256}"
points="${2:-27}"
threads="${3:-}"
memory="${4:-0}"
porosity="${5:-0.45}"
metric="${6:-}"
scripts/deps.sh
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity make_sample >/dev/null

dir=build/whole_run
mkdir -p "$dir"
cp build/release/app/tortuosity "$dir/tortuosity"
# The sample is made again only when its size or porosity changed (1000^3 takes a while).
if [ "$(cat "$dir/sample.size" 2>/dev/null)" != "$size $porosity" ]; then
  build/release/tools/make_sample "$dir/sample.img" "$size" "$size" "$size" --seed 11 \
    --porosity "$porosity"
  echo "$size $porosity" > "$dir/sample.size"
fi
bench_parameters sample.img "$size" "$points" result.txt mean.img "${threads:-0}" "$memory" "$metric" \
  > "$dir/tortuosityPAR.xml"
cd "$dir"
start=$EPOCHREALTIME
/usr/bin/time -v -o time.txt ./tortuosity 2> stderr.txt |
  while IFS= read -r line; do printf '%s\t%s\n' "$EPOCHREALTIME" "$line"; done > stamped.txt
cut -f2- stamped.txt > console.txt
cat stderr.txt
cat result.txt
grep -E "Elapsed \(wall clock\)|Maximum resident set size" time.txt
echo "stages (seconds from the start):"
grep -P "\t(Image loading|Pre-processing|Starting points|Kelvio|Radius = |Completed)" stamped.txt |
  awk -F'\t' -v t0="$start" '{ printf "  %8.1f  %s\n", $1 - t0, $2 }'
echo "point-radius steps: $(grep -c '^Point ' console.txt)"
