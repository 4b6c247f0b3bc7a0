"""The program's CSV tables, its JSON document and measure()'s dicts come from one list of columns
per table: on the same run, the three give the columns in that list's order, and every JSON
member holds the values of the columns it is placed from."""
import json
import math
import os
import shutil
import subprocess

import pytest

from conftest import program, read_typed_image

# The CSV file of each table beside ExportCSV "table.csv".
CSV_FILES = {"points": "table.csv", "radii": "table.radius.csv",
             "directions": "table.directions.csv", "profiles": "table.profiles.csv"}


def same(a, b):
    """Two values of a column, NaN and JSON's null (what is not finite) alike."""
    if a is None or b is None:
        return (a is None or not math.isfinite(a)) and (b is None or not math.isfinite(b))
    if isinstance(a, float) or isinstance(b, float):
        return float(a) == float(b)
    return a == b


@pytest.fixture(scope="module")
def run(tortuosity, tmp_path_factory):
    """One program run with every table, and measure() on the same volume and keys."""
    d = str(tmp_path_factory.mktemp("tables"))
    sample = os.path.join(d, "sample.img")
    subprocess.run([program("TORTUOSITY_MAKE_SAMPLE"), sample, "22", "20", "18", "--seed", "6"],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.copy(program("TORTUOSITY_EXE"), os.path.join(d, "tortuosity"))
    keys = {"IN": sample, "Type": "Stratified", "nbStartPts": "8", "Seed": "4", "Threads": "2",
            "Export": "result.txt", "OUT": "out.img", "ExportCSV": "table.csv",
            "ExportJSON": "run.json", "Directions": "zx"}
    with open(os.path.join(d, "tortuosityPAR.xml"), "w") as f:
        f.write("<P>" + "".join(f'<{k} Value="{v}"/>' for k, v in keys.items()) + "</P>")
    done = subprocess.run(["./tortuosity"], cwd=d, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    headers = {}
    for table, name in CSV_FILES.items():
        with open(os.path.join(d, name), newline="") as f:
            headers[table] = f.readline().rstrip("\r\n").split(",")
    with open(os.path.join(d, "run.json")) as f:
        document = json.load(f)
    m = tortuosity.measure(read_typed_image(sample), points=8, seed=4, threads=2,
                           directions="zx")
    return headers, document, m, tortuosity._tables()


def test_csv_headers_and_python_dicts_have_the_columns_in_order(run):
    headers, _, m, tables = run
    assert set(tables) == {"radii", "points", "starting_points", "directions", "profiles"}
    for table, layout in tables.items():
        assert list(getattr(m, table)) == layout["columns"], table
        if table in headers:
            assert headers[table] == layout["columns"], table


def json_keys(objects):
    keys = {tuple(o) for o in objects}
    assert len(keys) == 1, keys
    return list(keys.pop())


def test_json_objects_have_the_members_in_order(run):
    _, document, m, tables = run
    members = {table: [key for key, _ in layout["json"]] for table, layout in tables.items()}
    assert len(document["radii"]) == len(m.radii["radius"]) > 1
    assert json_keys(document["radii"]) == members["radii"] + ["points"]
    assert json_keys([p for r in document["radii"] for p in r["points"]]) == members["points"]
    assert json_keys(document["points"]) == members["starting_points"]
    assert len(document["directions"]) == len(m.directions["radius"]) > 1
    assert json_keys(document["directions"]) == members["directions"] + members["profiles"]


def test_every_json_member_holds_its_columns_values(run):
    _, document, m, tables = run

    def check(objects, table, rows):
        for key, columns in tables[table]["json"]:
            if key == "sample":
                # The program names its input (sample.img, no FileName); measure() has no name.
                assert all(o[key] == "sample" for o in objects), table
                assert all(s == "" for s in getattr(m, table)[key]), table
                continue
            for k, o in enumerate(objects):
                values = [getattr(m, table)[c][rows[k]].item() for c in columns]
                got = o[key] if len(columns) > 1 else [o[key]]
                assert len(got) == len(values) and all(map(same, got, values)), (table, key, k)

    check(document["radii"], "radii", range(len(document["radii"])))
    n = len(m.starting_points["point"])
    for r, radius in enumerate(document["radii"]):
        check(radius["points"], "points", range(r * n, (r + 1) * n))
    check(document["points"], "starting_points", range(n))
    check(document["directions"], "directions", range(len(document["directions"])))
    # A profile column is an array per axis; its planes follow each other in the dict.
    first = 0
    for axis in document["directions"]:
        planes = len(axis["profile"])
        for key, (column,) in tables["profiles"]["json"]:
            values = [v.item() for v in m.profiles[column][first:first + planes]]
            assert all(map(same, axis[key], values)), (key, first)
        first += planes
    assert first == len(m.profiles["radius"]) > 0
