#!/usr/bin/env python3
"""The tables of docs/validation.md on non-cubic voxels: each metric's excess over the Euclidean
length over every direction, for cubic voxels and for ratios of largest to smallest edge of 2, 3,
4 and 6 (one coarse axis, as thick slices, and one fine axis); and a porous sample beside its
copy with every z plane repeated, measured with its voxel size and without.

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/voxel_size_excess.py
           [--ratios 2 3 4 6] [--inner 12] [--outer 15] [--size 96] [--no-sample]
The shell is measured in largest edges: a line of 12 coarse voxels is many steps long on every
axis. The sample row needs bench/validation_metrics.py beside this script (its sphere pack).
"""
import argparse
import importlib.util
import math
import os
import time

import numpy as np

import tortuosity

METRICS = ("3x3x3", "5x5x5")


def shell_excess(metric, spacing, inner, outer):
    """Over every voxel at physical distance inner .. outer largest edges from the centre voxel:
    the mean and largest of (unobstructed distance / Euclidean distance - 1), and the voxel
    offset of the largest (x, y, z). `spacing` is (dz, dy, dx)."""
    largest = max(spacing)
    half = [int(math.ceil(outer * largest / s)) for s in spacing]
    shape = tuple(2 * h + 1 for h in half)
    sources = np.zeros(shape, dtype=bool)
    sources[tuple(half)] = True
    d = tortuosity.chamfer_distance(sources, iterations=None, metric=metric, spacing=spacing)
    offsets = [a - h for a, h in zip(np.indices(shape), half)]
    r = np.sqrt(sum((o * s) ** 2 for o, s in zip(offsets, spacing)))
    shell = (r >= inner * largest) & (r <= outer * largest)
    excess = d[shell] / r[shell] - 1.0
    worst = int(np.argmax(excess))
    offset = tuple(int(o[shell][worst]) for o in offsets[::-1])
    return float(excess.mean()), float(excess.max()), offset, int(shell.sum())


def excess_table(ratios, inner, outer):
    print(f"Excess over every direction (voxels at {inner} to {outer} largest edges from the "
          "centre; spacing as (dz, dy, dx)):\n")
    print("| Voxel (x × y × z) | Ratio | Metric | Box of steps | Mean excess | Largest excess | "
          "Its offset (x, y, z) |")
    print("|---|---|---|---|---|---|---|")
    cases = [(1.0, (1.0, 1.0, 1.0))]
    for q in ratios:
        cases.append((q, (float(q), 1.0, 1.0)))        # one coarse axis: thick slices
        cases.append((q, (1.0 / q, 1.0, 1.0)))         # one fine axis
    for q, spacing in cases:
        for metric in METRICS:
            R = 2 if metric == "5x5x5" else 1
            reach = [min(8, max(1, round(R * max(spacing) / s))) for s in spacing[::-1]]
            box = " × ".join(str(2 * r + 1) for r in reach)
            mean, largest, offset, _ = shell_excess(metric, spacing, inner, outer)
            voxel = " × ".join(f"{s:.4g}" for s in spacing[::-1])
            print(f"| {voxel} | {q:g} | {metric} | {box} | {100 * mean:.2f} % | "
                  f"{100 * largest:.2f} % | {offset} |", flush=True)


def axis_tortuosity(phase, metric, axis, spacing):
    """Face-to-face tortuosity along `axis` (0 z, 1 y, 2 x of the array) as the program's
    Directions measures it at radius 0: the mean over the reached outlet voxels of the physical
    geodesic distance from the inlet plane's phase, over the physical distance between the
    planes."""
    moved = np.moveaxis(phase, axis, -1)
    inlet = np.zeros_like(moved)
    inlet[..., 0] = moved[..., 0]
    d = tortuosity.geodesic_distance(phase, np.moveaxis(inlet, -1, axis), iterations=None,
                                     metric=metric, spacing=spacing)
    d = np.moveaxis(d, axis, -1)
    n = moved.shape[-1]
    out = d[..., n - 1][moved[..., n - 1] & (d[..., n - 1] > 0)]
    return float(out.mean()) / ((n - 1) * spacing[axis]) if out.size else math.nan


def porous_sample(size):
    """The porous sample of the table below: solid spheres of radii 3 to 6, porosity 0.48."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = importlib.util.spec_from_file_location("validation_metrics",
                                                   os.path.join(here, "validation_metrics.py"))
    vm = importlib.util.module_from_spec(found)
    found.loader.exec_module(vm)
    return vm.sphere_pack(size, 0.48, (3.0, 6.0), 11, solid_spheres=True)


def sample_volumes(phase):
    """The sample, its copy with every z plane twice (voxels 1 × 1 × 0.5) and its copy with every
    other z plane kept (1 × 1 × 2), each with the voxel size ignored and with it; spacing in the
    array's axis order."""
    doubled = np.repeat(phase, 2, axis=0)
    halved = phase[::2]
    return (("original", phase, (1.0, 1.0, 1.0)),
            ("z repeated", doubled, (1.0, 1.0, 1.0)), ("z repeated", doubled, (0.5, 1.0, 1.0)),
            ("every other z", halved, (1.0, 1.0, 1.0)), ("every other z", halved, (2.0, 1.0, 1.0)))


def sample_table(size):
    phase = porous_sample(size)
    print(f"\nA porous sample ({size}³, solid spheres, porosity 0.48), its copy with every z plane "
          "repeated and its copy with every other z plane kept, face to face along x and z:\n")
    print("| Metric | Volume | Voxel size | τ x | τ z | z / x − 1 |")
    print("|---|---|---|---|---|---|")
    for metric in METRICS:
        for name, volume, spacing in sample_volumes(phase):
            tx = axis_tortuosity(volume, metric, 2, spacing)
            tz = axis_tortuosity(volume, metric, 0, spacing)
            voxel = " × ".join(f"{s:.4g}" for s in spacing[::-1])
            print(f"| {metric} | {name} | {voxel} | {tx:.4f} | {tz:.4f} | "
                  f"{100 * (tz / tx - 1):+.2f} % |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ratios", type=float, nargs="*", default=[2, 3, 4, 6])
    parser.add_argument("--inner", type=float, default=12.0)
    parser.add_argument("--outer", type=float, default=15.0)
    parser.add_argument("--size", type=int, default=96)
    parser.add_argument("--no-sample", action="store_true")
    args = parser.parse_args()
    start = time.monotonic()
    excess_table(args.ratios, args.inner, args.outer)
    if not args.no_sample:
        sample_table(args.size)
    print(f"\nTotal {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
