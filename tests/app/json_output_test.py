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
        return csv_text in ("nan", "inf", "-inf")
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
                "ExportJSON": "run.json",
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

        # The summary closes the error stream; standard output ends with the completed line.
        err = run.stderr.strip().splitlines()
        assert err[-3].startswith("Summary: phase fraction "), err
        assert err[-2].startswith("Tortuosity at radius 0: "), err
        assert "connected" in err[-1], err
        assert run.stdout.strip().splitlines()[-1].startswith("Completed computation")
        print(f"OK: {len(radii)} radii of {n} points agree")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
