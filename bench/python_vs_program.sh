#!/usr/bin/env bash
# tortuosity.measure() from Python against the program on the same seeded sample, run
# alternately (program, Python, program, ...), each timed around the whole run.
# Usage: bench/python_vs_program.sh [SIZE] [POINTS] [RUNS] [THREADS]
#   defaults: SIZE 256, POINTS 64 ("Stratified", Seed 5), RUNS 3, THREADS 0 (all CPUs).
# Works in build/python_vs_program/; prints each run's wall time, the median ratio
# Python/program, and checks that both give the same M-scalars.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/parameters.sh
size="${1:-256}"
points="${2:-64}"
runs="${3:-3}"
threads="${4:-0}"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity make_sample tortuosity_python >/dev/null

dir="$PWD/build/python_vs_program"
mkdir -p "$dir"
build/release/tools/make_sample "$dir/sample.img" "$size" "$size" "$size" --seed 11 >/dev/null
cp build/release/app/tortuosity "$dir/tortuosity"
bench_parameters sample.img "$size" "$points" result.txt mean.img "$threads" \
  >"$dir/tortuosityPAR.xml"
PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 - "$dir" "$points" "$runs" "$threads" <<'PY'
import os, statistics, subprocess, sys, time
import numpy as np
import tortuosity

d, points, runs, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(os.path.join(d, "sample.img"), "rb") as f:
    W, H, Z = np.frombuffer(f.read(16), "<i4")[1:]
volume = np.fromfile(os.path.join(d, "sample.img"), np.uint8, offset=16).reshape(Z, H, W)
walls = {"program": [], "python": []}
for k in range(1, runs + 1):
    start = time.perf_counter()
    subprocess.run(["./tortuosity"], cwd=d, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    walls["program"].append(time.perf_counter() - start)
    start = time.perf_counter()
    m = tortuosity.measure(volume, points=points, seed=5, threads=threads)
    walls["python"].append(time.perf_counter() - start)
    print(f"run {k}: program {walls['program'][-1]:.2f} s, python {walls['python'][-1]:.2f} s")
program, python = statistics.median(walls["program"]), statistics.median(walls["python"])
print(f"median wall: program {program:.2f} s, python {python:.2f} s, "
      f"python/program {python / program:.3f}")
with open(os.path.join(d, "result.txt")) as f:
    printed = [line.split("=")[1].strip() for line in f if line.startswith("M-scalar")]
same = [float(p) == float(f"{v:.14e}") for p, v in zip(printed, m.radii["m_scalar"])]
if len(printed) != len(m.radii["m_scalar"]) or not all(same):
    sys.exit("M-scalars: DIFFERENT")
print("M-scalars: the same")
PY
