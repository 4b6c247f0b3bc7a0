#!/usr/bin/env python3
"""Figures of a tortuosity run from its ExportCSV tables and, when given, its result image (OUT).

Writes PNG files: tortuosity (M-scalar) against erosion radius with the half-length as error
bars and the fraction of points out, beside the face-to-face tortuosity of each axis when the run
measured Directions; the distribution of per-point tortuosity at radius 0; the profiles of the
axes at radius 0; a middle slice of the mean tortuosity map with a colour bar.
"""
import argparse
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")  # headless: no display is needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

# Typed image files: the hundreds give the dimensions, the units the element type.
ELEMENT_TYPES = {0: "<u1", 1: "<i4", 2: "<f4", 3: "<f8"}


def table_beside(points_path, ending):
    """A table beside the points table: result.csv -> result<ending>."""
    if points_path.lower().endswith(".csv"):
        return points_path[:-4] + ending
    return points_path + ending


def radius_table_path(points_path):
    """The per-radius table beside the points table: result.csv -> result.radius.csv."""
    return table_beside(points_path, ".radius.csv")


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def read_image(path):
    """A typed image file as a (Z, H, W) or (H, W) array; a TIFF through tifffile if present."""
    if path.lower().endswith((".tif", ".tiff")):
        try:
            import tifffile
        except ImportError:
            sys.exit("plot_result.py: reading a TIFF needs python3-tifffile")
        return np.asarray(tifffile.imread(path), dtype=np.float64)
    code = int(np.fromfile(path, dtype="<i4", count=1)[0])
    ndims, kind = divmod(code, 100)
    if ndims not in (2, 3) or kind not in ELEMENT_TYPES:
        sys.exit(f"plot_result.py: {path}: unknown type code {code}")
    dims = np.fromfile(path, dtype="<i4", count=1 + ndims)[1:]
    data = np.fromfile(path, dtype=ELEMENT_TYPES[kind], offset=4 * (1 + ndims))
    return data.reshape(tuple(int(d) for d in dims[::-1])).astype(np.float64)


def axis_curves(directions):
    """Per axis: the radii and the face-to-face tortuosity, NaN where the axis does not
    percolate."""
    curves = {}
    for row in directions:
        r, t = curves.setdefault(row["axis"], ([], []))
        r.append(int(row["radius"]))
        t.append(float(row["tortuosity"]) if row["percolates"] == "true" else np.nan)
    return curves


def plot_radii(radii, path, directions=None):
    r = np.array([int(row["radius"]) for row in radii])
    m = np.array([float(row["m_scalar"]) for row in radii])
    half = np.array([float(row["half_length"]) for row in radii])
    out = np.array([int(row["points_out"]) / max(int(row["points"]), 1) for row in radii])
    # An M-scalar of 0 says that no point reaches another: there is no tortuosity to draw.
    m = np.where(m == 0.0, np.nan, m)
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    ax.errorbar(r, m, yerr=np.nan_to_num(half), fmt="o-", capsize=3, color="C0",
                label="M-scalar ± half-length")
    ax.set_xlabel("erosion radius (voxels)")
    ax.set_ylabel("tortuosity (M-scalar)", color="C0")
    ax.set_xticks(r)
    for k, (axis, (ra, ta)) in enumerate(sorted(axis_curves(directions or []).items())):
        ax.plot(ra, ta, "^:", color=f"C{k + 4}", label=f"along {axis}, face to face")
    if directions:
        ax.set_ylabel("tortuosity", color="C0")
    twin = ax.twinx()
    twin.plot(r, out, "s--", color="C3", label="fraction of points out")
    twin.set_ylabel("fraction of points out", color="C3")
    twin.set_ylim(-0.05, 1.05)
    handles = ax.get_legend_handles_labels()[0] + twin.get_legend_handles_labels()[0]
    ax.legend(handles, [h.get_label() for h in handles], loc="best")
    ax.set_title("Tortuosity against erosion radius")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_distribution(points, path):
    # Points that are out or reach no other point have tortuosity 0: they are left out.
    t = np.array([float(p["tortuosity"]) for p in points
                  if p["radius"] == "0" and p["status"] == "in" and float(p["tortuosity"]) != 0.0])
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    if t.size:
        ax.hist(t, bins=max(5, min(30, t.size)), color="C2", edgecolor="black")
        ax.axvline(np.mean(t), color="black", linestyle="--", label=f"mean {np.mean(t):.4g}")
        ax.legend()
    else:
        ax.text(0.5, 0.5, "no point reaches another", ha="center", transform=ax.transAxes)
    ax.set_xlabel("per-point tortuosity at radius 0")
    ax.set_ylabel("starting points")
    ax.set_title(f"Distribution of per-point tortuosity ({t.size} points)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_profiles(profiles, path):
    """The mean of distance / k on every plane k at radius 0, one curve per axis."""
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    for k, axis in enumerate(sorted({p["axis"] for p in profiles})):
        rows = [p for p in profiles
                if p["radius"] == "0" and p["axis"] == axis and int(p["reached_voxels"]) > 0]
        ax.plot([int(p["plane"]) for p in rows], [float(p["tortuosity"]) for p in rows],
                "-", color=f"C{k + 4}", label=f"along {axis}")
    ax.set_xlabel("plane k from the inlet face")
    ax.set_ylabel("mean distance / k over the reached voxels")
    ax.set_title("Face-to-face tortuosity across the sample, radius 0")
    if ax.lines:
        ax.legend(loc="best")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_slice(image, path):
    if image.ndim == 3:
        z = image.shape[0] // 2
        plane, title = image[z], f"Mean tortuosity map, slice z = {z} of {image.shape[0]}"
    else:
        plane, title = image, "Mean tortuosity map"
    # 0 where no starting point reached the voxel: shown blank.
    shown = np.ma.masked_equal(plane, 0.0)
    fig, ax = plt.subplots(figsize=(6.4, 5.2))
    im = ax.imshow(shown, cmap="viridis", origin="upper", interpolation="nearest")
    fig.colorbar(im, ax=ax, label="mean tortuosity")
    ax.set_xlabel("x (cropped box)")
    ax.set_ylabel("y (cropped box)")
    ax.set_title(title)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="the ExportCSV file (one row per point and radius)")
    parser.add_argument("--radius-csv", help="the per-radius table (default: beside CSV, "
                        "NAME.csv -> NAME.radius.csv)")
    parser.add_argument("--directions-csv", help="the per-axis table of Directions (default: "
                        "NAME.directions.csv beside CSV, when it exists)")
    parser.add_argument("--image", help="the result image (OUT) for the mean-map slice")
    parser.add_argument("--out", default=".", help="directory of the figures (default: .)")
    parser.add_argument("--prefix", default="", help="text put before every figure's name")
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    points = read_table(args.csv)
    radii = read_table(args.radius_csv or radius_table_path(args.csv))
    written = []

    def target(name):
        written.append(os.path.join(args.out, args.prefix + name))
        return written[-1]

    directions_path = args.directions_csv or table_beside(args.csv, ".directions.csv")
    directions = read_table(directions_path) if os.path.isfile(directions_path) else None
    plot_radii(radii, target("tortuosity_vs_radius.png"), directions)
    plot_distribution(points, target("tortuosity_distribution_r0.png"))
    # The profiles table is named as the directions table is.
    suffix = ".directions.csv"
    profiles_path = (directions_path[:-len(suffix)] + ".profiles.csv"
                     if directions_path.endswith(suffix)
                     else table_beside(args.csv, ".profiles.csv"))
    if directions is not None and os.path.isfile(profiles_path):
        plot_profiles(read_table(profiles_path), target("tortuosity_profiles_r0.png"))
    if args.image:
        plot_slice(read_image(args.image), target("mean_tortuosity_slice.png"))
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
