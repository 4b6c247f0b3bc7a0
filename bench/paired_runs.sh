#!/usr/bin/env bash
# Two run directories timed alternately (base, this, base, this, ...), each run the whole
# process of its directory's ./tortuosity on its own parameter file, with /usr/bin/time.
# Usage: bench/paired_runs.sh RUNS BASE_DIR THIS_DIR
# Prints per run the wall and CPU seconds, CPU over wall (the cores kept busy on average) and the
# peak memory, then min, median and max of this/base over the pairs. The run directories are
# made beforehand, for instance with bench/parameters.sh's bench_parameters, and both read the
# same sample.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 RUNS BASE_DIR THIS_DIR" >&2; exit 2; }
runs="$1"
base="$2"
this="$3"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

# One run in directory $1: "wall cpu peak_kib".
one_run() {
  (cd "$1" && /usr/bin/time -f '%e %U %S %M' -o .paired_time ./tortuosity >/dev/null 2>&1)
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$1/.paired_time"
}

ratios=()
printf '%-5s %-5s %8s %8s %8s %10s\n' pair who wall_s cpu_s cpu/wall peak_MiB
for ((k = 1; k <= runs; ++k)); do
  read -r bw bc bp < <(one_run "$base")
  read -r tw tc tp < <(one_run "$this")
  for who in base this; do
    if [ "$who" = base ]; then w=$bw c=$bc p=$bp; else w=$tw c=$tc p=$tp; fi
    awk -v k="$k" -v who="$who" -v w="$w" -v c="$c" -v p="$p" \
      'BEGIN { printf "%-5d %-5s %8.2f %8.2f %8.2f %10.1f\n", k, who, w, c, c / w, p / 1024 }'
  done
  ratios+=("$(awk -v a="$tw" -v b="$bw" 'BEGIN { printf "%.4f", a / b }')")
done
printf '%s\n' "${ratios[@]}" | sort -g |
  awk '{ r[NR] = $1 } END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "this/base wall: min %s, median %.4f, max %s\n", r[1], m, r[NR] }'
