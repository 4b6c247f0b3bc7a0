#!/usr/bin/env bash
# Whole runs of the program built from git revision BASE against the working tree's, on the same
# seeded sample, run alternately (base, head, base, head, ...), timed with /usr/bin/time.
# Usage: bench/whole_run_compare.sh BASE [SIZE] [POINTS] [RUNS] [THREADS] [POROSITY]
#   defaults: SIZE 256, POINTS 27 ("Stratified", Seed 5), RUNS 3, THREADS absent (all CPUs),
#   POROSITY make_sample's 0.45.
# Works in build/whole_run_compare/; prints each run's wall time, peak memory and CPU time over
# wall time (the cores kept busy on average), the median ratio base/head, and checks that both
# result files agree but for their last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/parameters.sh
[ $# -ge 1 ] || { echo "usage: $0 BASE [SIZE] [POINTS] [RUNS] [THREADS] [POROSITY]" >&2; exit 2; }
base="$1"
size="${2:-256}"
points="${3:-27}"
runs="${4:-3}"
threads="${5:-}"
porosity="${6:-0.45}"
scripts/deps.sh
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

dir="$PWD/build/whole_run_compare"
mkdir -p "$dir"
# The base revision in a worktree of its own, built with its own presets.
if [ ! -d "$dir/base-src" ]; then git worktree add --detach "$dir/base-src" "$base" >/dev/null; fi
git -C "$dir/base-src" checkout --quiet --detach "$base"
(cd "$dir/base-src" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target tortuosity >/dev/null)
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity make_sample >/dev/null

# The sample is made again only when its size or porosity changed (1000^3 takes a while).
if [ "$(cat "$dir/sample.size" 2>/dev/null)" != "$size $porosity" ]; then
  build/release/tools/make_sample "$dir/sample.img" "$size" "$size" "$size" --seed 11 \
    --porosity "$porosity" >/dev/null
  echo "$size $porosity" >"$dir/sample.size"
fi
for who in base head; do
  mkdir -p "$dir/$who"
  if [ "$who" = base ]; then exe="$dir/base-src/build/release/app/tortuosity"; else
    exe=build/release/app/tortuosity; fi
  cp "$exe" "$dir/$who/tortuosity"
  bench_parameters ../sample.img "$size" "$points" result.txt mean.img "$threads" \
    >"$dir/$who/tortuosityPAR.xml"
done

declare -a wall_base wall_head busy_head
for ((k = 1; k <= runs; ++k)); do
  for who in base head; do
    (cd "$dir/$who" && /usr/bin/time -f "%e %M %U %S" -o time.txt ./tortuosity >console.txt 2>stderr.txt)
    read -r wall rss user sys <"$dir/$who/time.txt"
    busy=$(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {printf "%.1f", (u + s) / w}')
    echo "run $k $who: ${wall} s, peak ${rss} KB, cpu $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') s (cpu/wall ${busy})"
    if [ "$who" = base ]; then wall_base+=("$wall"); else wall_head+=("$wall"); busy_head+=("$busy"); fi
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mb=$(median "${wall_base[@]}")
mh=$(median "${wall_head[@]}")
echo "median wall: base ${mb} s, head ${mh} s, base/head $(awk -v a="$mb" -v b="$mh" 'BEGIN {printf "%.2f", a / b}')"
echo "median cpu/wall of head: $(median "${busy_head[@]}") (cores busy on average)"
if diff <(head -n -1 "$dir/base/result.txt") <(head -n -1 "$dir/head/result.txt") >/dev/null; then
  echo "result files: identical but for the elapsed time"
else
  echo "result files: DIFFERENT" >&2
  exit 1
fi
