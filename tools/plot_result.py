#!/usr/bin/env python3
"""Figures of a tortuosity run from its ExportCSV tables and, when given, its result image (OUT).

Writes PNG files: the tortuosity of the connected points and the M-scalar against erosion radius,
each with its 95 % bootstrap interval, and the fraction of points still connected; the
distribution of per-point tortuosity at radius 0; a middle slice of the mean tortuosity map with
a colour bar, in the input's coordinates when the run's JSON document (ExportJSON) is given, with
the solid and the unreached phase voxels told apart. When the run measured Directions, the
face-to-face tortuosity of each axis beside the points' curves, and the profiles of the axes at
radius 0.
"""
import argparse
import csv
import json
import os
import sys

try:
    import matplotlib
    import numpy as np
except ImportError as missing:
    sys.exit(f"plot_result.py needs {missing.name}: install python3-matplotlib and python3-numpy "
             "(Debian: apt-get install python3-matplotlib python3-numpy)")

matplotlib.use("Agg")  # headless: no display is needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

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


def number(field, kind=float):
    """A table's field; NaN for an empty one, a value that does not exist."""
    return np.nan if field == "" else kind(field)


def column(radii, name, kind=float):
    """A column of the radius table as an array; None for tables written before it existed."""
    if not radii or name not in radii[0]:
        return None
    return np.array([number(row[name], kind) for row in radii], dtype=float)


def tortuosity_column(radii, name):
    """A tortuosity or a bound of one: NaN where absent, and where tables written before empty
    fields held 0 for none (on a log axis a 0 would draw a line to its bottom)."""
    values = column(radii, name)
    return None if values is None else np.where(values > 0.0, values, np.nan)


def flag_column(radii, name):
    """A true/false column as booleans; all False for tables written before it existed."""
    if not radii or name not in radii[0]:
        return np.zeros(len(radii), dtype=bool)
    return np.array([row[name] == "true" for row in radii], dtype=bool)


def plot_marked(ax, r, values, few, marker, color, label):
    """A curve whose points resting on few connected points are hollow."""
    ax.plot(r, values, marker + "-", markevery=list(~few), color=color, label=label)
    if np.any(few & np.isfinite(values)):
        ax.plot(r[few], values[few], marker, linestyle="none", color=color,
                markerfacecolor="none", label="hollow: few connected points")


def plot_radii(radii, path, directions=None):
    fig = radii_figure(radii, directions)
    fig.savefig(path, dpi=100)
    plt.close(fig)


def radii_figure(radii, directions=None):
    """The curves against erosion radius, as a figure."""
    r = column(radii, "radius", int)
    # No M-scalar where no point reaches another: nothing to draw there.
    m = tortuosity_column(radii, "m_scalar")
    points = np.maximum(column(radii, "points", int), 1)
    few = flag_column(radii, "few_connected")
    connected = column(radii, "connected_points", int)
    if connected is None:
        # Tables of an older run: the M-scalar with its half-length, and the points out.
        fig, ax = plt.subplots(figsize=(6.8, 4.6))
        half = column(radii, "half_length")
        ax.errorbar(r, m, yerr=np.nan_to_num(half), fmt="o-", capsize=3, color="C0",
                    label="M-scalar ± half-length")
        ax.set_ylabel("tortuosity (M-scalar)")
        share, share_label = column(radii, "points_out", int) / points, "fraction of points out"
        axes = [ax]
    else:
        # Two panels: the M-scalar counts lost connections and can grow by orders of magnitude,
        # which would flatten the tortuosity of the connected points beside it.
        fig, axes = plt.subplots(2, 1, figsize=(6.8, 7.2), sharex=True)
        ax = axes[0]
        t = tortuosity_column(radii, "connected_tortuosity")
        plot_marked(ax, r, t, few, "o", "C0", "tortuosity of the connected points")
        ax.fill_between(r, tortuosity_column(radii, "connected_low"),
                        tortuosity_column(radii, "connected_high"),
                        color="C0", alpha=0.25, label="95 % bootstrap interval")
        ax.set_ylabel("tortuosity of the connected points")
        bottom = axes[1]
        plot_marked(bottom, r, m, few, "^", "C1", "M-scalar")
        bottom.fill_between(r, tortuosity_column(radii, "m_scalar_low"),
                            tortuosity_column(radii, "m_scalar_high"),
                            color="C1", alpha=0.25, label="95 % bootstrap interval")
        bottom.set_yscale("log")
        bottom.set_ylabel("M-scalar (log scale)")
        bottom.legend(loc="upper left", fontsize="small")
        bottom.set_title("M-scalar: tortuosity and lost connections together", fontsize="medium")
        share, share_label = connected / points, "fraction of points connected"
    axes[-1].set_xlabel("erosion radius (voxels)")
    axes[-1].xaxis.set_major_locator(MaxNLocator(integer=True))
    for k, (axis, (ra, ta)) in enumerate(sorted(axis_curves(directions or []).items())):
        ax.plot(ra, ta, "^:", color=f"C{k + 4}", label=f"along {axis}, face to face")
    twin = ax.twinx()
    twin.plot(r, share, "s--", color="C3", label=share_label)
    twin.set_ylabel(share_label, color="C3")
    twin.set_ylim(-0.05, 1.05)
    handles = ax.get_legend_handles_labels()[0] + twin.get_legend_handles_labels()[0]
    ax.legend(handles, [h.get_label() for h in handles], loc="best", fontsize="small")
    ax.set_title("Tortuosity against erosion radius", fontsize="medium")
    fig.tight_layout()
    return fig


def plot_distribution(points, path):
    # Points that are out or reach no other point have no tortuosity (0 in older tables).
    t = np.array([number(p["tortuosity"]) for p in points
                  if p["radius"] == "0" and p["status"] == "in"])
    t = t[np.isfinite(t) & (t != 0.0)]
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    if t.size:
        ax.hist(t, bins=max(5, min(30, t.size)), color="C2", edgecolor="black")
        ax.axvline(np.mean(t), color="black", linestyle="--", label=f"mean {np.mean(t):.4g}")
        ax.legend()
    else:
        ax.text(0.5, 0.5, "no point reaches another", ha="center", transform=ax.transAxes)
    ax.set_xlabel("per-point tortuosity at radius 0")
    ax.set_ylabel("starting points")
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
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


def phase_of(run):
    """The phase of the run's input inside its crop box, as the run mapped it; None when the
    input cannot be read here."""
    try:
        volume = read_image(run["input"]["path"])
    except (OSError, ValueError, SystemExit):
        return None
    if volume.ndim == 2:
        volume = volume[np.newaxis]
    if run["input"]["mode"] == "mask" and run["input"].get("second_volume") is None:
        phase = (volume != 0) & (volume != 255)
    else:
        phase = volume != 0
    b = run["crop_box"]
    return phase[b["z0"]:b["z0"] + b["depth"], b["y0"]:b["y0"] + b["height"],
                 b["x0"]:b["x0"] + b["width"]]


def plot_slice(image, path, run=None):
    box = run["crop_box"] if run else {"x0": 0, "y0": 0, "z0": 0}
    phase = phase_of(run) if run else None
    if image.ndim == 3:
        z = image.shape[0] // 2
        plane = image[z]
        title = f"Mean tortuosity map, slice z = {z + box['z0']}"
        phase_plane = phase[z] if phase is not None and phase.shape == image.shape else None
    else:
        plane, title = image, "Mean tortuosity map"
        phase_plane = (phase[0] if phase is not None and phase.shape[1:] == image.shape
                       else None)
    h, w = plane.shape
    extent = (box["x0"] - 0.5, box["x0"] + w - 0.5, box["y0"] + h - 0.5, box["y0"] - 0.5)
    fig, ax = plt.subplots(figsize=(6.6, 5.4))
    if phase_plane is not None:
        # Solid grey, phase voxels no starting point reached white, the others by their value.
        background = np.where(phase_plane, 1.0, 0.0)
        ax.imshow(background, cmap=ListedColormap(["#9a9a9a", "#ffffff"]), vmin=0, vmax=1,
                  origin="upper", interpolation="nearest", extent=extent)
        shown = np.ma.masked_where(~phase_plane | (plane == 0.0), plane)
        title += " (grey: solid, white: phase not reached)"
    else:
        # 0 where no starting point reached the voxel or outside the phase: shown blank.
        shown = np.ma.masked_equal(plane, 0.0)
    im = ax.imshow(shown, cmap="viridis", origin="upper", interpolation="nearest", extent=extent)
    fig.colorbar(im, ax=ax, label="mean tortuosity")
    frame = "input" if run else "cropped box"
    ax.set_xlabel(f"x ({frame})")
    ax.set_ylabel(f"y ({frame})")
    ax.set_title(title, fontsize="medium")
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
    parser.add_argument("--json", help="the run's JSON document (ExportJSON): the slice in the "
                        "input's coordinates, solid and unreached voxels told apart")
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
        run = None
        if args.json:
            with open(args.json, encoding="utf-8") as f:
                run = json.load(f)
        plot_slice(read_image(args.image), target("mean_tortuosity_slice.png"), run)
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
