#!/usr/bin/env python3
"""A run with ExportJSON and ExportCSV: the JSON document reads back with Python's json and
says what the CSV tables say, value for value; the summary closes the error stream.

Usage: json_output_test.py TORTUOSITY MAKE_SAMPLE
"""
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile


def number(text):
    return float(text)


def same(json_value, csv_text):
    """A JSON number (or null for what is not finite) against its CSV text, to the bit."""
    if json_value is None:
        return csv_text in ("", "nan", "inf", "-inf")
    return json_value == number(csv_text)


def main():
    exe, make_sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tortuosity_json_")
    try:
        shutil.copy(exe, os.path.join(work, "tortuosity"))
        sample = os.path.join(work, "sample.img")
        subprocess.run([make_sample, sample, "40", "36", "30", "--seed", "4"], check=True,
                       stdout=subprocess.DEVNULL)
        keys = {"IN": sample, "Type": "Stratified", "nbStartPts": "12", "Seed": "9",
                "Export": "result.txt", "OUT": "mean.img", "ExportCSV": "t.csv",
                "ExportJSON": "run.json", "Directions": "zx",
                "Threads": "2", "FileName": 'a "quoted"\tname'}
        with open(os.path.join(work, "tortuosityPAR.xml"), "w") as f:
            f.write("<P>" + "".join(f'<{k} Value="{v.replace(chr(34), "&quot;").replace(chr(9), "&#9;")}"/>'
                                    for k, v in keys.items()) + "</P>")
        run = subprocess.run(["./tortuosity"], cwd=work, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        with open(os.path.join(work, "run.json")) as f:
            doc = json.load(f)
        with open(os.path.join(work, "t.csv"), newline="") as f:
            points = list(csv.DictReader(f))
        with open(os.path.join(work, "t.radius.csv"), newline="") as f:
            radii = list(csv.DictReader(f))
        with open(os.path.join(work, "t.directions.csv"), newline="") as f:
            directions = list(csv.DictReader(f))
        with open(os.path.join(work, "t.profiles.csv"), newline="") as f:
            profiles = list(csv.DictReader(f))

        assert doc["program"] == "tortuosity"
        assert doc["input"]["path"] == sample
        assert (doc["input"]["width"], doc["input"]["height"], doc["input"]["depth"]) == (40, 36, 30)
        assert doc["input"]["mode"] == "binary"
        assert 0 < doc["input"]["phase_fraction"] < 1
        assert doc["parameters"]["FileName"] == keys["FileName"]
        assert doc["parameters"]["nbStartPts"] == 12 and doc["parameters"]["Seed"] == 9
        assert doc["seed"] == 9 and doc["seed_drawn"] is False
        box = doc["crop_box"]
        assert box["x0"] + box["width"] <= 40 and box["z0"] + box["depth"] <= 30

        n = len(doc["points"])
        assert len(radii) == len(doc["radii"]) >= 1
        assert len(points) == n * len(radii)
        for r, (entry, row) in enumerate(zip(doc["radii"], radii)):
            assert entry["radius"] == r == int(row["radius"])
            assert entry["points_out"] == int(row["points_out"])
            assert entry["volume"] == int(row["volume"])
            assert entry["connected_points"] == int(row["connected_points"])
            for key, column in [("m_scalar", "m_scalar"), ("half_length", "half_length"),
                                ("connected_tortuosity", "connected_tortuosity")]:
                assert same(entry[key], row[column]), (r, key, entry[key], row[column])
            assert same(entry["m_scalar_interval"][0], row["m_scalar_low"])
            assert same(entry["m_scalar_interval"][1], row["m_scalar_high"])
            assert same(entry["connected_interval"][0], row["connected_low"])
            assert same(entry["connected_interval"][1], row["connected_high"])
            for i, p in enumerate(entry["points"]):
                csv_row = points[r * n + i]
                assert int(csv_row["point"]) == p["point"] == i + 1
                assert csv_row["status"] == p["status"]
                assert same(p["tortuosity"], csv_row["tortuosity"])
                assert same(p["m_coefficient"], csv_row["m_coefficient"])
                q = doc["points"][i]
                assert (q["x"], q["y"], q["z"]) == (int(csv_row["x"]), int(csv_row["y"]),
                                                    int(csv_row["z"]))
                assert same(q["distance_from_centre"], csv_row["distance_from_centre"])

        # No value where there is none: the last radius has no connected point, so no M-scalar,
        # connected tortuosity or interval; a point reaching no other has no tortuosity.
        last = doc["radii"][-1]
        assert last["connected_points"] == 0 and radii[-1]["m_scalar"] == ""
        assert last["m_scalar"] is None and last["connected_tortuosity"] is None
        assert last["m_scalar_interval"] == [None, None] == last["connected_interval"]
        assert all(p["tortuosity"] is None for p in last["points"])
        assert radii[-1]["few_connected"] == "true" and last["few_connected"] is True
        for entry in doc["radii"]:
            for bound in entry["m_scalar_interval"] + entry["connected_interval"]:
                assert bound is None or bound >= 1.0, entry
        # An axis that does not percolate has no tortuosity.
        shut = [e for e in doc["directions"] if e["status"] != "percolates"]
        assert shut and all(e["tortuosity"] is None and e["min_tortuosity"] is None for e in shut)

        # Face to face: x then z at every radius, as the directions table, with the profiles.
        assert doc["parameters"]["Directions"] == "zx"
        assert len(doc["directions"]) == len(directions) == 2 * len(radii)
        at = 0
        for entry, row in zip(doc["directions"], directions):
            assert entry["radius"] == int(row["radius"]) and entry["axis"] == row["axis"]
            assert entry["axis"] == ("x" if at % 2 == 0 else "z")
            at += 1
            for key in ("planes", "inlet_voxels", "outlet_voxels", "outlet_reached"):
                assert entry[key] == int(row[key]), (key, entry, row)
            assert entry["status"] == row["status"]
            assert entry["percolates"] == (row["percolates"] == "true")
            for key in ("reached_fraction", "tortuosity", "min_tortuosity"):
                assert same(entry[key], row[key]), (key, entry, row)
            rows = [p for p in profiles if p["radius"] == row["radius"] and p["axis"] == row["axis"]]
            assert len(entry["profile"]) == len(rows)
            for k, (value, reached, p) in enumerate(
                    zip(entry["profile"], entry["profile_reached_voxels"], rows)):
                assert int(p["plane"]) == k + 1 and reached == int(p["reached_voxels"])
                assert same(value, p["tortuosity"])
        assert doc["directions"][0]["status"] == "percolates"

        # The summary closes the error stream; standard output ends with the completed line.
        err = run.stderr.strip().splitlines()
        assert err[-5].startswith("Summary: phase fraction "), err
        assert err[-4].startswith("Tortuosity at radius 0: "), err
        assert err[-3].startswith("Along x at radius 0: tortuosity "), err
        assert err[-2].startswith("Along z at radius 0: "), err
        assert "connected" in err[-1], err
        assert run.stdout.strip().splitlines()[-1].startswith("Completed computation")
        print(f"OK: {len(radii)} radii of {n} points agree")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
