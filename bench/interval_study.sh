#!/usr/bin/env bash
# How many starting points give what interval: runs 1D samplings of several sizes with several
# seeds on one synthetic sample and prints, per target count, the tortuosity of the connected
# points at radius 0, its 95 % bootstrap interval and the spread of the value between seeds.
# Usage: bench/interval_study.sh [SIZE] [SEEDS]   (defaults 128, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-128}"
seeds="${2:-5}"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity make_sample >/dev/null
dir="$PWD/build/interval_study"
mkdir -p "$dir"
cp build/release/app/tortuosity "$dir/tortuosity"
[ -f "$dir/sample-$size.img" ] ||
  build/release/tools/make_sample "$dir/sample-$size.img" "$size" "$size" "$size" --seed 11 >/dev/null
python=/usr/bin/python3
[ -x "$python" ] || python=python3
printf '%8s %10s %22s %16s %14s\n' points tortuosity "mean interval width" "seed-to-seed sd" "M-scalar"
for points in 8 16 32 64 128; do
  for ((s = 1; s <= seeds; ++s)); do
    cat >"$dir/tortuosityPAR.xml" <<XML
<Parameters><IN Value="sample-$size.img"/><Type Value="1D"/><nbStartPts Value="$points"/>
<Seed Value="$s"/><Export Value="result.txt"/><OUT Value="mean.img"/>
<ExportJSON Value="run-$points-$s.json"/></Parameters>
XML
    (cd "$dir" && ./tortuosity >/dev/null 2>&1)
  done
  "$python" - "$dir" "$points" "$seeds" <<'PY'
import json, statistics, sys
d, points, seeds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = [json.load(open(f"{d}/run-{points}-{s}.json"))["radii"][0] for s in range(1, seeds + 1)]
t = [r["connected_tortuosity"] for r in runs]
w = [r["connected_interval"][1] - r["connected_interval"][0] for r in runs]
m = [r["m_scalar"] for r in runs]
print(f"{points:8d} {statistics.mean(t):10.4f} {statistics.mean(w):22.4f} "
      f"{statistics.stdev(t):16.4f} {statistics.mean(m):14.4f}")
PY
done
