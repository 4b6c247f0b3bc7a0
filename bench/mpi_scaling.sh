#!/usr/bin/env bash
# Whole runs of tortuosity-mpi on one machine at a fixed total of threads, split over 1, 2 and 4
# ranks (ranks x Threads: 1 x T, 2 x T/2, 4 x T/4), each configuration ROUNDS times in turn, on
# the seeded sample of bench/whole_run.sh. Checks that every run's result file and result image
# are the plain program's, and prints the wall time of each run.
# Usage: bench/mpi_scaling.sh [SIZE] [POINTS] [THREADS] [ROUNDS]   (defaults 256 27 12 2)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/parameters.sh
size="${1:-256}"
points="${2:-27}"
threads="${3:-12}"
rounds="${4:-2}"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity tortuosity-mpi make_sample >/dev/null

dir=build/mpi_scaling
mkdir -p "$dir"
cp build/release/app/tortuosity build/release/app/tortuosity-mpi "$dir/"
build/release/tools/make_sample "$dir/sample.img" "$size" "$size" "$size" --seed 11
parameters() {  # THREADS RESULT IMAGE
  bench_parameters sample.img "$size" "$points" "$2" "$3" "$1"
}
cd "$dir"
parameters "$threads" plain.txt plain.img > tortuosityPAR.xml
./tortuosity > /dev/null 2> /dev/null
# Open MPI binds each rank to a core or a socket by default; the ranks' threads need them all.
mpirun=(mpirun --allow-run-as-root --oversubscribe --bind-to none)
for round in $(seq "$rounds"); do
  for ranks in 1 2 4; do
    per=$((threads / ranks))
    parameters "$per" mpi.txt mpi.img > tortuosity-mpiPAR.xml
    start=$(date +%s.%N)
    "${mpirun[@]}" -n "$ranks" ./tortuosity-mpi > /dev/null 2> stderr.txt
    end=$(date +%s.%N)
    cmp -s <(grep -v Completed plain.txt) <(grep -v Completed mpi.txt) && cmp -s plain.img mpi.img ||
      { echo "ranks $ranks: outputs differ from the plain run" >&2; exit 1; }
    printf 'round %d: %d ranks x %2d threads: %6.2f s (loop: %s)\n' "$round" "$ranks" "$per" \
      "$(echo "$end - $start" | bc)" "$(grep -o 'time = [0-9.]* sec' mpi.txt)"
  done
done
