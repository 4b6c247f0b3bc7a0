#!/usr/bin/env python3
"""Runs tools/plot_result.py on a small run's tables (with Directions) and result image and
checks that every figure is a PNG file with a non-empty image. Exits 77 (skipped) without
python3-matplotlib.

Usage: plot_result_test.py TORTUOSITY MAKE_SAMPLE PLOT_RESULT
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FIGURES = ["tortuosity_vs_radius.png", "tortuosity_distribution_r0.png",
           "mean_tortuosity_slice.png", "tortuosity_profiles_r0.png"]


def check_png(path):
    """The signature, then an IHDR chunk (first, 13 bytes, CRC right) with width, height > 0."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == PNG_SIGNATURE, f"{path}: not a PNG signature"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13, f"{path}: first chunk is not IHDR"
    body = data[16:29]
    (crc,) = struct.unpack(">I", data[29:33])
    assert zlib.crc32(kind + body) == crc, f"{path}: IHDR CRC mismatch"
    width, height = struct.unpack(">II", body[:8])
    assert width > 0 and height > 0, f"{path}: empty image {width} x {height}"
    assert data[-8:-4] == b"IEND", f"{path}: no IEND chunk at the end"


def check_radii_figure(plot, directory):
    """The curves against radius: no 0 (nor anything not above 0) drawn for a value that does not
    exist, on the log axis least of all, and the radii of few connected points hollow."""
    import importlib.util
    import numpy as np
    found = importlib.util.spec_from_file_location("plot_result", plot)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    radii = module.read_table(os.path.join(directory, "run.radius.csv"))
    empty = [row["m_scalar"] == "" for row in radii]
    assert any(empty), "the run's passages should close"
    few = [row["few_connected"] == "true" for row in radii]
    fig = module.radii_figure(radii, module.read_table(os.path.join(directory,
                                                                    "run.directions.csv")))
    hollow = 0
    for ax in fig.axes:
        for line in ax.lines:
            y = np.asarray(line.get_ydata(), dtype=float)
            assert np.all(y[np.isfinite(y)] > 0.0) or ax.get_ylabel().startswith("fraction"), \
                (ax.get_ylabel(), line.get_label(), y)
            if line.get_markerfacecolor() == "none":
                hollow += 1
        if ax.get_yscale() == "log":
            for band in ax.collections:
                for path in band.get_paths():
                    assert np.all(path.vertices[:, 1] > 0.0), "a band reaches the bottom"
    # The M-scalar curve holds NaN exactly where its field is empty.
    m_line = [line for ax in fig.axes for line in ax.lines if line.get_label() == "M-scalar"]
    assert len(m_line) == 1
    assert list(np.isnan(np.asarray(m_line[0].get_ydata(), dtype=float))) == empty
    assert hollow == (2 if any(f and not e for f, e in zip(few, empty)) else 0), hollow


def main():
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        print(f"SKIPPED: {e.name} is missing; install python3-matplotlib and python3-numpy "
              "(scripts/deps.sh does as root)")
        return 77
    exe, make_sample, plot = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(exe, os.path.join(d, "tortuosity"))
        subprocess.run([make_sample, os.path.join(d, "in.img"), "24", "24", "24", "--seed", "5"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(d, "tortuosityPAR.xml"), "w") as f:
            f.write('<Parameters><IN Value="in.img"/><Type Value="Stratified"/>'
                    '<nbStartPts Value="8"/><Seed Value="1"/><Export Value="result.txt"/>'
                    '<OUT Value="out.img"/><ExportCSV Value="run.csv"/><Threads Value="2"/>'
                    '<ExportJSON Value="run.json"/><Directions Value="xyz"/></Parameters>')
        subprocess.run(["./tortuosity"], cwd=d, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # With the JSON document (input coordinates, solid told from unreached) and without.
        for extra in ([], ["--json", "run.json"]):
            figures = os.path.join(d, "figures" + ("_json" if extra else ""))
            done = subprocess.run([sys.executable, plot, "run.csv", "--image", "out.img",
                                   "--out", figures] + extra, cwd=d, check=True,
                                  capture_output=True, text=True)
            listed = done.stdout.split()
            for name in FIGURES:
                path = os.path.join(figures, name)
                assert os.path.isfile(path), f"{name} was not written"
                assert any(p.endswith(name) for p in listed), f"{name} is not named on stdout"
                check_png(path)
        check_radii_figure(plot, d)
    print("ok:", ", ".join(FIGURES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
