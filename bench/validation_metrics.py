#!/usr/bin/env python3
"""The tables of docs/validation.md that compare the two metrics (`3x3x3`, `5x5x5`) with each
other and with independent lengths: straight lines in many directions, the excess over all
directions, the exact fixtures and a helix, porous samples beside a fast-marching solution of
the same voxels, and a point-mode detour.

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/validation_metrics.py
           [--build build/release] [--size 128] [--quick]
--quick leaves out the porous samples at 2x (the slow part). The fast-marching columns need
scikit-fmm (Debian's python3-scikit-fmm, scripts/deps.sh --with-validation); without it they
read "—". The functions are imported by tests/python/test_validation_metrics.py.
"""
import argparse
import math
import os
import subprocess
import sys
import time

import numpy as np

import tortuosity

METRICS = ("3x3x3", "5x5x5")

try:
    import skfmm
except ImportError:  # the fast-marching columns are left out
    skfmm = None


# --- Straight lines -------------------------------------------------------------------------

def line_ratio(direction, metric, length=50.0):
    """Unobstructed chamfer distance from a voxel to the voxel k * direction away (k the least
    integer that makes it at least `length` voxels), over the Euclidean distance; and k."""
    v = np.array(direction, dtype=np.int64)
    k = math.ceil(length / float(np.linalg.norm(v)))
    end = k * np.abs(v)
    sources = np.zeros((end[2] + 1, end[1] + 1, end[0] + 1), dtype=bool)
    sources[0, 0, 0] = True
    d = tortuosity.chamfer_distance(sources, iterations=None, metric=metric)
    return d[end[2], end[1], end[0]] / (k * float(np.linalg.norm(v))), k


def digital_line_ratio(direction, metric, length=50.0):
    """The same end voxels, the path held to a one-voxel digital line between them (the voxel
    nearest the straight line in each plane across the direction's largest component): the
    geodesic distance along it over the Euclidean distance."""
    v = np.array(direction, dtype=np.int64)
    k = math.ceil(length / float(np.linalg.norm(v)))
    end = k * np.abs(v)
    steps = int(end.max())
    line = np.floor(np.outer(np.arange(steps + 1), end) / steps + 0.5).astype(np.int64)
    domain = np.zeros((end[2] + 1, end[1] + 1, end[0] + 1), dtype=bool)
    domain[line[:, 2], line[:, 1], line[:, 0]] = True
    sources = np.zeros_like(domain)
    sources[0, 0, 0] = True
    d = tortuosity.geodesic_distance(domain, sources, iterations=None, metric=metric)
    return d[end[2], end[1], end[0]] / (k * float(np.linalg.norm(v)))


def shell_excess(metric, size=61, inner=25.0, outer=30.0):
    """Over every voxel at Euclidean distance inner .. outer from the centre of a size^3 grid:
    the mean and largest of (chamfer distance / Euclidean distance - 1), and the offset of the
    largest reduced to its primitive direction (non-negative, sorted descending)."""
    c = size // 2
    sources = np.zeros((size, size, size), dtype=bool)
    sources[c, c, c] = True
    d = tortuosity.chamfer_distance(sources, iterations=None, metric=metric)
    z, y, x = np.indices(sources.shape) - c
    r = np.sqrt(x * x + y * y + z * z)
    shell = (r >= inner) & (r <= outer)
    excess = d[shell] / r[shell] - 1.0
    worst = int(np.argmax(excess))
    offset = sorted((abs(int(a[shell][worst])) for a in (x, y, z)), reverse=True)
    g = math.gcd(*offset)
    return float(excess.mean()), float(excess.max()), tuple(o // g for o in offset), int(shell.sum())


# --- Axis tortuosity, face to face ----------------------------------------------------------

def axis_tortuosity(phase, metric):
    """Tortuosity along x (the last axis) as the program's Directions measures it at radius 0:
    the geodesic distance from the phase of plane x = 0 through the phase, mean over the
    reached voxels of plane x = N - 1, over N - 1. NaN when no outlet voxel is reached."""
    inlet = np.zeros_like(phase)
    inlet[..., 0] = phase[..., 0]
    d = tortuosity.geodesic_distance(phase, inlet, iterations=None, metric=metric)
    n = phase.shape[-1]
    out = d[..., n - 1][phase[..., n - 1] & (d[..., n - 1] > 0) & np.isfinite(d[..., n - 1])]
    return float(out.mean()) / (n - 1) if out.size else math.nan


def fmm_axis_tortuosity(phase):
    """The same with the continuum distance: scikit-fmm's second-order fast marching on the
    voxel centres, the solid masked out. None without scikit-fmm."""
    if skfmm is None:
        return None
    phi = np.ma.MaskedArray(np.ones(phase.shape), mask=~phase)
    phi[..., 0] = np.where(phase[..., 0], 0.0, 1.0)
    d = skfmm.distance(phi, order=2)
    n = phase.shape[-1]
    last = d[..., n - 1]
    reached = ~np.ma.getmaskarray(last) & phase[..., n - 1]
    out = np.ma.getdata(last)[reached]
    return float(out.mean()) / (n - 1) if out.size else math.nan


def upsample(phase, factor):
    """Nearest-neighbour upsampling: every voxel becomes factor^3 voxels."""
    for axis in range(phase.ndim):
        phase = np.repeat(phase, factor, axis=axis)
    return phase


def sphere_pack(size, porosity, radii, seed, solid_spheres):
    """Overlapping spheres of radii uniform in `radii`, centres uniform in the grid, added until
    the pore fraction reaches `porosity`: solid spheres in pores, or pore spheres in solid."""
    rng = np.random.default_rng(seed)
    covered = np.zeros((size, size, size), dtype=bool)
    target = (1.0 - porosity) if solid_spheres else porosity
    covered_count, wanted = 0, target * covered.size
    while covered_count < wanted:
        centre = rng.uniform(0, size, 3)
        radius = rng.uniform(*radii)
        lo = np.maximum(np.floor(centre - radius).astype(int), 0)
        hi = np.minimum(np.ceil(centre + radius).astype(int) + 1, size)
        z, y, x = np.ogrid[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]]
        ball = (z - centre[0]) ** 2 + (y - centre[1]) ** 2 + (x - centre[2]) ** 2 <= radius ** 2
        box = covered[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]]
        covered_count += int((ball & ~box).sum())
        box |= ball
    return ~covered if solid_spheres else covered


# --- Point mode: a detour the 3x3x3 metric does not see -------------------------------------

def detour_case(metric, block=13, run=52):
    """Point tortuosity g / e of the pair (4, 10) -> (4 + run, 10 + run / 2) in a 2-D image with
    a block x block square of solid centred on the segment between them. g is the geodesic
    distance around the block, e the unobstructed reference of the same metric."""
    a = (4, 10)
    b = (4 + run, 10 + run // 2)
    shape = (b[1] + 11, b[0] + 5)
    phase = np.ones(shape, dtype=bool)
    cx, cy = (a[0] + b[0]) // 2, (a[1] + b[1]) // 2
    h = block // 2
    if block > 0:
        phase[cy - h:cy + h + 1, cx - h:cx + h + 1] = False
    sources = np.zeros(shape, dtype=bool)
    sources[a[1], a[0]] = True
    g = tortuosity.geodesic_distance(phase, sources, iterations=None, metric=metric)[b[1], b[0]]
    e = tortuosity.chamfer_distance(sources, iterations=None, metric=metric)[b[1], b[0]]
    return float(g / e)


def detour_euclidean(block=13, run=52):
    """The continuous shortest path of detour_case around the solid square (voxel edges), over
    the straight distance: the shortest of the paths through at most two of its corners."""
    a = np.array([4.0, 10.0])
    b = np.array([4.0 + run, 10.0 + run // 2])
    c = np.array([(a[0] + b[0]) // 2, (a[1] + b[1]) // 2])
    lo, hi = c - block / 2.0, c + block / 2.0
    corners = [np.array([x, y]) for x in (lo[0], hi[0]) for y in (lo[1], hi[1])]

    def clear(p, q):  # the segment p-q does not enter the open square
        t0, t1 = 0.0, 1.0
        for axis in range(2):
            d = q[axis] - p[axis]
            if abs(d) < 1e-12:
                if not lo[axis] < p[axis] < hi[axis]:
                    return True
                continue
            ta, tb = sorted(((lo[axis] - p[axis]) / d, (hi[axis] - p[axis]) / d))
            t0, t1 = max(t0, ta), min(t1, tb)
        return t1 - t0 <= 1e-9

    paths = [[a, b]] + [[a, u, b] for u in corners] + [[a, u, w, b] for u in corners for w in corners]
    best = min(sum(np.linalg.norm(q - p) for p, q in zip(path, path[1:])) for path in paths
               if all(clear(p, q) for p, q in zip(path, path[1:])))
    return float(best / np.linalg.norm(b - a))


# --- A helix --------------------------------------------------------------------------------

def helix(turn_radius=8.0, tube_radius=2.5, pitch=24.0, turns=2):
    """A round tube around a helix whose axis is x (the measured axis), turning `turns` times:
    a (z, y, x) volume of length turns * pitch + 1, and the centre line's length over it."""
    n = int(turns * pitch) + 1
    side = int(2 * (turn_radius + tube_radius)) + 5
    c = side / 2.0
    z, y, x = np.indices((side, side, n), dtype=float)
    phase = np.zeros((side, side, n), dtype=bool)
    for t in np.linspace(0.0, turns * pitch, 40 * n):  # a union of balls along the centre line
        a = 2 * math.pi * t / pitch
        cz, cy = c + turn_radius * math.cos(a), c + turn_radius * math.sin(a)
        lo = max(int(t - tube_radius) - 1, 0)
        hi = min(int(t + tube_radius) + 2, n)
        ball = ((z[:, :, lo:hi] - cz) ** 2 + (y[:, :, lo:hi] - cy) ** 2 +
                (x[:, :, lo:hi] - t) ** 2) <= tube_radius ** 2
        phase[:, :, lo:hi] |= ball
    centre_line = math.hypot(2 * math.pi * turn_radius, pitch) / pitch
    return phase, centre_line


# --- The tables -----------------------------------------------------------------------------

def fmt(value, digits=4):
    return "—" if value is None or (isinstance(value, float) and math.isnan(value)) \
        else f"{value:.{digits}f}"


def lines_table(worst):
    directions = [(1, 0, 0), (1, 1, 0), (1, 1, 1), (2, 1, 0), (3, 1, 0), (3, 2, 0), (2, 1, 1),
                  (3, 2, 1), (3, 1, 1), (4, 3, 2), (5, 3, 1), (5, 2, 2)]
    for w in worst.values():
        if tuple(w) not in directions:
            directions.append(tuple(w))
    print("| Direction | k | Euclidean length | 3x3x3: length / Euclidean | 5x5x5: length / Euclidean | "
          "One-voxel line: 3x3x3 | One-voxel line: 5x5x5 |")
    print("|---|---|---|---|---|---|---|")
    for v in directions:
        r3, k = line_ratio(v, "3x3x3")
        r5, _ = line_ratio(v, "5x5x5")
        marks = [m for m in METRICS if worst[m] == tuple(v)]
        note = " (worst of " + ", ".join(marks) + ")" if marks else ""
        d3, d5 = (digital_line_ratio(v, m) for m in METRICS)
        print(f"| {v}{note} | {k} | {k * math.sqrt(sum(c * c for c in v)):.2f} | {r3:.4f} | {r5:.4f} | "
              f"{d3:.4f} | {d5:.4f} |")


def fixtures_table(build):
    rows = {}
    for metric in METRICS:
        text = subprocess.run([os.path.join(build, "tools", "validation_table"), "--metric", metric],
                              check=True, capture_output=True, text=True).stdout
        for line in text.splitlines()[2:]:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            rows.setdefault((cells[0], cells[1]), {})[metric] = cells
    print("| Fixture | Axis | Ideal channel, Euclidean | Exact, 3x3x3 | Face: 3x3x3 | Face: 5x5x5 | "
          "Points: 3x3x3 M-scalar | Points: 5x5x5 M-scalar |")
    print("|---|---|---|---|---|---|---|---|")
    for (name, axis), by in rows.items():
        a, b = by["3x3x3"], by["5x5x5"]
        print(f"| {name} | {axis} | {a[4]} | {a[2]} | {a[3]} | {b[3]} | {a[6]} | {b[6]} |")


def continuum_row(name, phase, factor):
    """One row of the table of samples without an exact value: the phase upsampled by
    `factor`, measured with both metrics and by fast marching."""
    start = time.monotonic()
    phase = upsample(phase, factor)
    t3, t5 = (axis_tortuosity(phase, m) for m in METRICS)
    fm = fmm_axis_tortuosity(phase)
    ratios = ["—", "—"] if fm is None else [f"{(t - 1) / (fm - 1):.2f}" for t in (t3, t5)]
    print(f"| {name} | {factor}× | {'×'.join(map(str, phase.shape[::-1]))} | {t3:.4f} | {t5:.4f} | "
          f"{fmt(fm)} | {ratios[0]} | {ratios[1]} | {time.monotonic() - start:.0f} |", flush=True)


def continuum_table(size, factors):
    print("| Sample (along x) | Upsampling | Voxels (x×y×z) | 3x3x3 | 5x5x5 | Fast marching | "
          "3x3x3: τ − 1 over FM's | 5x5x5: τ − 1 over FM's | Seconds |")
    print("|---|---|---|---|---|---|---|---|---|")
    phase, centre_line = helix()
    for f in (1, 2, 4):
        continuum_row(f"helix tube (turn radius 8, tube radius 2.5, pitch 24, 2 turns; centre "
                      f"line {centre_line:.4f})", phase, f)
    samples = [("solid spheres", 0.45, True, 1), ("pore spheres", 0.50, False, 2),
               ("pore spheres", 0.40, False, 2)]
    for kind, porosity, solid, seed in samples:
        base = sphere_pack(size, porosity, (4.0, 8.0), seed, solid)
        name = (f"overlapping {kind}, radii 4–8, seed {seed}, pore fraction {base.mean():.3f}")
        for f in factors:
            continuum_row(name, base, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--size", type=int, default=128)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    start = time.monotonic()

    worst = {}
    print("Excess over every direction (voxels at Euclidean distance 25–30 from the centre of 61³):\n")
    print("| Metric | Voxels | Mean excess | Largest excess | Its direction |")
    print("|---|---|---|---|---|")
    for m in METRICS:
        mean, largest, direction, count = shell_excess(m)
        worst[m] = direction
        print(f"| {m} | {count} | {100 * mean:.2f} % | {100 * largest:.2f} % | {direction} |")
    print("\nStraight lines, unobstructed: the distance from a voxel to the voxel k × direction away:\n")
    lines_table(worst)
    print("\nPoint mode, a 13 × 13 block in the way of a pair on a 1:2 slope (52, 26):\n")
    print("| Metric | g / e |")
    print("|---|---|")
    for m in METRICS:
        print(f"| {m} | {detour_case(m):.4f} |")
    print(f"| Euclidean (around the block's corners) | {detour_euclidean():.4f} |")
    print("\nExact fixtures, both metrics:\n")
    fixtures_table(args.build)
    print("\nSamples without an exact value, beside fast marching on the same voxels:\n")
    continuum_table(args.size, (1,) if args.quick else (1, 2))
    print(f"\nTotal {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
