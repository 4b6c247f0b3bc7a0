#!/usr/bin/env python3
"""An ImageJ TIFF written by tifffile (imagej=True, a resolution, a spacing, unit 'um') is
measured with its voxel size: the error stream names it and the JSON document carries it. The
same voxels without the metadata and with the keys VoxelSize and Unit give the same bytes in
every output but where the source is named; without either, no output names a voxel size, and
a bad spacing is set aside with a note.
Exits 77 (skipped) without python3-tifffile or python3-numpy.

Usage: tiff_calibration_test.py TORTUOSITY
"""
import json
import os
import subprocess
import sys
import tempfile

OUTPUTS = ["t.csv", "t.radius.csv", "t.directions.csv", "t.profiles.csv", "out.img"]


def run(directory, extra=""):
    """A whole run on in.tif; every output's bytes, the result file without its time line, the
    JSON document parsed and the error stream."""
    job = os.path.join(directory, "job.xml")
    with open(job, "w", encoding="utf-8") as f:
        f.write('<Parameters><IN Value="in.tif"/><Type Value="Stratified"/>'
                '<nbStartPts Value="8"/><Seed Value="3"/><FileName Value="imagej"/>'
                '<Threads Value="2"/><Directions Value="xz"/><Export Value="result.txt"/>'
                '<OUT Value="out.img"/><ExportCSV Value="t.csv"/>'
                '<ExportJSON Value="run.json"/>' + extra + '</Parameters>')
    p = subprocess.run([EXE, job], cwd=directory, capture_output=True)
    assert p.returncode == 0, p.stderr.decode()
    outputs = {}
    for name in OUTPUTS:
        with open(os.path.join(directory, name), "rb") as f:
            outputs[name] = f.read()
    with open(os.path.join(directory, "result.txt"), "rb") as f:
        outputs["result.txt"] = b"".join(
            line for line in f.readlines() if not line.startswith(b"Completed computation"))
    with open(os.path.join(directory, "run.json"), encoding="utf-8") as f:
        document = json.load(f)
    # Neither the elapsed time nor the source is the same from one run to the other.
    document.pop("seconds")
    source = document.pop("voxel_size_source", None)
    console = [line for line in p.stdout.splitlines()
               if not line.startswith(b"Completed computation")]
    # The memory limit of the Threads line is what the machine has free at the time.
    errors = [line for line in p.stderr.decode().splitlines() if not line.startswith("Threads:")]
    return outputs, document, source, console, errors


def main():
    global EXE
    try:
        import numpy as np
        import tifffile
    except ImportError as missing:
        print(f"SKIPPED: {missing.name} is missing; install python3-tifffile and python3-numpy "
              "(scripts/deps.sh does as root)")
        return 77
    EXE = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(5)
    volume = np.where(rng.random((10, 16, 18)) < 0.7, 255, 0).astype(np.uint8)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.tif")
        # x 0.5, y 0.25 (pixels per unit), z 1.5 um.
        tifffile.imwrite(path, volume, imagej=True, resolution=(2.0, 4.0),
                         metadata={"axes": "ZYX", "spacing": 1.5, "unit": "um"})
        calibrated, doc, source, stdout, stderr = run(d)
        assert source == "tiff", source
        assert doc["voxel_size"] == [0.5, 0.25, 1.5], doc["voxel_size"]
        assert doc["unit"] == "um", doc["unit"]
        line = "Voxel size: 0.5 x 0.25 x 1.5 um (x y z), from the TIFF calibration"
        assert line in stderr, stderr
        assert b"radius,radius_length," in calibrated["t.radius.csv"]
        assert doc["radii"][1]["radius_length"] == 0.25 * doc["radii"][1]["radius"]

        # The same voxels without metadata (tifffile's own default: resolution 1/1, no unit).
        tifffile.imwrite(path, volume)
        keyed, keyed_doc, keyed_source, keyed_stdout, keyed_stderr = run(
            d, '<VoxelSize Value="0.5 0.25 1.5"/><Unit Value="um"/>')
        assert keyed_source == "key", keyed_source
        for name in calibrated:
            assert keyed[name] == calibrated[name], name
        # The keys themselves are among the parameters the document lists; nothing else differs.
        assert keyed_doc["parameters"].pop("VoxelSize") == "0.5 0.25 1.5"
        assert keyed_doc["parameters"].pop("Unit") == "um"
        assert keyed_doc == doc
        assert keyed_stdout == stdout
        assert [e.replace("the key VoxelSize", "the TIFF calibration")
                for e in keyed_stderr] == stderr, (keyed_stderr, stderr)

        plain, plain_doc, plain_source, _, plain_stderr = run(d)
        assert plain_source is None and "voxel_size" not in plain_doc and "unit" not in plain_doc
        assert b"radius_length" not in plain["t.radius.csv"] + plain["t.directions.csv"]
        assert not any("oxel size" in e for e in plain_stderr), plain_stderr

        # A bad spacing sets the calibration aside with a note: unit voxels, the plain outputs.
        tifffile.imwrite(path, volume, imagej=True, resolution=(2.0, 4.0),
                         metadata={"axes": "ZYX", "spacing": -1.5, "unit": "um"})
        noted, noted_doc, noted_source, _, noted_stderr = run(d)
        note = ("NOTE: the TIFF calibration is not used: ImageJ's spacing is '-1.5', not a "
                "positive finite number")
        assert noted_stderr == [note] + plain_stderr, noted_stderr
        assert noted_source is None and noted == plain and noted_doc == plain_doc
    print("ImageJ calibration: measured with its voxel size, the same bytes as with the keys")
    return 0


if __name__ == "__main__":
    sys.exit(main())
