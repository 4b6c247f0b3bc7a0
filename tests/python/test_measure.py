"""tortuosity.measure against the program: the same sample as a typed image file for the program
and as an array for measure() must give the same tables, result-file values and mean map, bit
for bit; refusals must carry the program's message; the run must leave the GIL to other threads
and stop on Ctrl-C."""
import csv
import math
import os
import shutil
import signal
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

from conftest import program, read_typed_image, write_typed_image

POINT_COLUMNS = ["radius", "point", "x", "y", "z", "distance_from_centre", "status", "tortuosity",
                 "m_coefficient", "seed"]
RADIUS_COLUMNS = ["radius", "points", "points_out", "m_scalar", "half_length", "volume", "seed",
                  "connected_points", "connected_tortuosity", "connected_low", "connected_high",
                  "m_scalar_low", "m_scalar_high", "few_connected", "unconverged_maps", "sample"]
REAL_COLUMNS = {"distance_from_centre", "tortuosity", "m_coefficient", "m_scalar", "half_length",
                "connected_tortuosity", "connected_low", "connected_high", "m_scalar_low",
                "m_scalar_high"}


def make_sample(directory, name, W, H, Z, *options):
    """A seeded sample of the project's generator, written as `name` and read back as an array."""
    path = os.path.join(directory, name)
    subprocess.run([program("TORTUOSITY_MAKE_SAMPLE"), path, str(W), str(H), str(Z), *options],
                   check=True, stdout=subprocess.DEVNULL)
    return read_typed_image(path)


class Run:
    """One run of the program in `directory` on the file `image` with parameter `keys`."""

    def __init__(self, directory, image, **keys):
        exe = os.path.join(directory, "tortuosity")
        if not os.path.exists(exe):
            shutil.copy(program("TORTUOSITY_EXE"), exe)
        keys = {"IN": image, "Type": "Stratified", "Export": "result.txt", "OUT": "out.img",
                "ExportCSV": "table.csv", **keys}
        with open(os.path.join(directory, "tortuosityPAR.xml"), "w") as f:
            f.write("<Parameters>" + "".join(f'<{k} Value="{v}"/>' for k, v in keys.items()) +
                    "</Parameters>")
        for name in ("result.txt", "out.img", "table.csv", "table.radius.csv",
                     "table.directions.csv", "table.profiles.csv"):
            if os.path.exists(os.path.join(directory, name)):
                os.remove(os.path.join(directory, name))
        done = subprocess.run(["./tortuosity"], cwd=directory, capture_output=True, text=True,
                              env={**os.environ, "LC_ALL": "C"})
        self.exit_code = done.returncode
        self.console = done.stdout.splitlines()
        self.errors = done.stderr.splitlines()
        self.directory = directory

    def file(self, name):
        return os.path.join(self.directory, name)

    def lines(self, name):
        with open(self.file(name), newline="") as f:
            text = f.read()
        assert text.endswith("\r\n")
        return text[:-2].split("\r\n")

    def table(self, name, columns):
        lines = self.lines(name)
        assert lines[0] == ",".join(columns)
        return [line.split(",") for line in lines[1:]]

    def refusal(self):
        """The line that ended a refused run: the console's last, or the error stream's for want
        of memory."""
        if self.exit_code == 4:
            return [line for line in self.errors if line.startswith("ERROR")][-1]
        assert self.exit_code == 1, (self.exit_code, self.console, self.errors)
        return self.console[-1]


def in_python(explanation):
    """The program's explanation as measure() raises it: the argument where the line names the
    key Threshold."""
    return explanation.replace("the key Threshold (a number, or otsu)",
                               "threshold= (a number, or 'otsu')")


def same_double(a, b):
    """Bit for bit; an empty CSV field, a value that does not exist, is NaN."""
    a, b = (float("nan") if v == "" else float(v) for v in (a, b))
    return (math.isnan(a) and math.isnan(b)) or struct.pack("<d", a) == struct.pack("<d", b)


def result_file_blocks(lines):
    """Per radius of the result file: points out, coefficient lines, M-scalar, half-length and
    volume as printed."""
    blocks, n = [], 0
    k = 0
    while k < len(lines):
        line = lines[k]
        if line.startswith("Starting points number = "):
            n = int(line.split("=")[1])
        elif line.startswith("Radius = "):
            blocks.append({"radius": int(line.split("=")[1])})
        elif line.endswith(" points out"):
            blocks[-1]["out"] = line
        elif line == "M-coefficients:":
            blocks[-1]["coefficients"] = lines[k + 1:k + 1 + n]
            k += n
        elif line.startswith("M-scalar = "):
            blocks[-1]["m_scalar"] = line[len("M-scalar = "):]
        elif line.startswith("Half length confidence interval = "):
            blocks[-1]["half_length"] = line[len("Half length confidence interval = "):]
        elif line.startswith("Volume = "):
            blocks[-1]["volume"] = line[len("Volume = "):]
        k += 1
    return n, blocks


def printed(text, value):
    """The result file prints reals to 15 significant digits."""
    return same_double(float(text), float(f"{value:.14e}"))


def printed_or_none(text, value):
    """A tortuosity or M-scalar: the result file's 0 where the tables have none (NaN)."""
    return text == "0" if math.isnan(value) else printed(text, value)


def assert_same_as_program(m, run, sample=""):
    assert run.exit_code == 0, (run.console[-3:], run.errors)
    # The tables: every row and field of the program's CSV files.
    for name, columns, table in [("table.csv", POINT_COLUMNS, m.points),
                                 ("table.radius.csv", RADIUS_COLUMNS, m.radii)]:
        rows = run.table(name, columns)
        assert sorted(table) == sorted(columns)
        assert all(len(table[c]) == len(rows) for c in columns), name
        for k, row in enumerate(rows):
            for column, field in zip(columns, row):
                value = table[column][k]
                if column in REAL_COLUMNS:
                    assert same_double(field, value), (name, k, column, field, value)
                elif column == "status":
                    assert field == value, (name, k)
                elif column == "few_connected":
                    assert (field == "true") == value, (name, k)
                elif column == "sample":
                    # The program's FileName (or its input's name); measure()'s `sample`.
                    assert field != "" and value == sample, (name, k, field, value)
                    assert not sample or field == sample, (name, k, field)
                else:
                    assert int(field) == value, (name, k, column, field, value)
    # No M-scalar or connected tortuosity without a connected point; no tortuosity for a point
    # that reaches no other.
    none = m.radii["connected_points"] == 0
    assert np.array_equal(np.isnan(m.radii["m_scalar"]), none)
    assert np.array_equal(np.isnan(m.radii["connected_tortuosity"]), none)
    assert np.array_equal(np.isnan(m.points["tortuosity"]), m.points["m_coefficient"] == 0)
    low = m.radii["m_scalar_low"]
    assert np.all(low[~np.isnan(low)] >= 1.0)
    # The result file's lines of each radius.
    n, blocks = result_file_blocks(run.lines("result.txt"))
    assert n == len(m.starting_points["point"])
    assert len(blocks) == len(m.radii["radius"])
    for r, block in enumerate(blocks):
        assert block["radius"] == m.radii["radius"][r]
        assert block["out"] == f"{m.radii['points_out'][r]}/{n} points out"
        rows = m.points["tortuosity"][r * n:(r + 1) * n]
        assert all(printed_or_none(t, v) for t, v in zip(block["coefficients"], rows)), r
        assert printed_or_none(block["m_scalar"], m.radii["m_scalar"][r])
        assert printed(block["half_length"], m.radii["half_length"][r])
        assert int(block["volume"]) == m.radii["volume"][r]
    # The mean map, byte for byte, but NaN where the program's image holds 0 (no point reached).
    image = read_typed_image(run.file("out.img"))
    assert image.shape == m.mean_map.shape
    assert m.mean_map.dtype == np.float64
    assert np.array_equal(np.isnan(m.mean_map), image == 0)
    reached = image != 0
    assert image[reached].astype("<f8").tobytes() == m.mean_map[reached].astype("<f8").tobytes()


def same_column(a, b):
    """The same values bit for bit (NaN where the other has the same NaN)."""
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def assert_same_measurement(a, b):
    for table in ("radii", "points", "starting_points"):
        x, y = getattr(a, table), getattr(b, table)
        assert sorted(x) == sorted(y)
        for column in x:
            assert same_column(x[column], y[column]), (table, column)
    assert a.mean_map.tobytes() == b.mean_map.tobytes() and a.mean_map.shape == b.mean_map.shape
    assert a.mean_map_offset == b.mean_map_offset
    assert (a.seed, a.phase_fraction, a.phase_voxels, a.mask_mode, a.max_radius) == \
        (b.seed, b.phase_fraction, b.phase_voxels, b.mask_mode, b.max_radius)


@pytest.fixture(scope="module")
def porous(tmp_path_factory):
    """A 3-D sample inside a margin of solid, so the crop box is off the array's origin."""
    d = tmp_path_factory.mktemp("porous")
    core = make_sample(str(d), "core.img", 20, 18, 16, "--seed", "5")
    volume = np.pad(core, ((3, 1), (2, 4), (1, 2)))
    write_typed_image(str(d / "in.img"), volume)
    return str(d), volume


@pytest.mark.parametrize("sampling, points, threads", [("Stratified", 5, 2), ("1D", 7, 1),
                                                       ("Stratified", 12, 0)])
def test_measure_equals_the_program_on_a_volume(tortuosity, porous, sampling, points, threads):
    d, volume = porous
    run = Run(d, "in.img", Type=sampling, nbStartPts=points, Seed=3, Threads=threads)
    m = tortuosity.measure(volume, sampling=sampling, points=points, seed=3, threads=threads)
    assert_same_as_program(m, run)
    assert m.seed == 3 and not m.seed_drawn and not m.cancelled
    assert len(m.radii["radius"]) >= 3 and "out" in set(m.points["status"])


def test_points_and_the_mean_map_are_in_the_arrays_coordinates(tortuosity, porous):
    _, volume = porous
    m = tortuosity.measure(volume, points=12, seed=3)
    for x, y, z in zip(m.points["x"], m.points["y"], m.points["z"]):
        assert volume[z, y, x] != 0
    assert min(m.points["z"]) >= 3 and min(m.points["y"]) >= 2 and min(m.points["x"]) >= 1
    # The map has values only on the phase, at its offset in the volume; NaN on all the solid.
    box = tuple(slice(o, o + s) for o, s in zip(m.mean_map_offset, m.mean_map.shape))
    valued = ~np.isnan(m.mean_map)
    assert np.all(volume[box][valued] != 0)
    assert np.all(np.isnan(m.mean_map[volume[box] == 0]))
    assert np.count_nonzero(valued) > 0 and np.all(m.mean_map[valued] > 0.0)
    assert m.phase_voxels == np.count_nonzero(volume)
    assert same_double(m.phase_fraction, np.count_nonzero(volume) / volume.size)


def test_measure_equals_the_program_on_a_2d_image(tortuosity, tmp_path):
    image = make_sample(str(tmp_path), "in.img", 40, 36, 1, "--seed", "2")
    assert image.ndim == 2
    run = Run(str(tmp_path), "in.img", nbStartPts=9, Seed=4)
    m = tortuosity.measure(image, points=9, seed=4)
    assert m.mean_map.ndim == 2 and len(m.mean_map_offset) == 2
    assert_same_as_program(m, run)


def test_measure_equals_the_program_in_mask_mode(tortuosity, tmp_path):
    volume = make_sample(str(tmp_path), "in.img", 22, 22, 12, "--seed", "6", "--cylinder")
    assert set(np.unique(volume)) == {0, 128, 255}
    run = Run(str(tmp_path), "in.img", nbStartPts=6, Seed=2)
    m = tortuosity.measure(volume, points=6, seed=2)
    assert m.mask_mode
    assert_same_as_program(m, run)


def test_every_dtype_memory_order_and_slice_gives_the_contiguous_result(tortuosity, porous):
    _, volume = porous
    expected = tortuosity.measure(volume, points=8, seed=9)
    wide = np.zeros((volume.shape[0] * 2, volume.shape[1], volume.shape[2] + 3), np.uint8)
    wide[::2, :, 2:-1] = volume
    variants = {
        "bool": volume != 0,
        "uint16": volume.astype(np.uint16),
        "int32 0/1": (volume != 0).astype(np.int32),
        "uint32": volume.astype(np.uint32),
        "big-endian uint16": volume.astype(">u2"),
        "Fortran order": np.asfortranarray(volume),
        "Fortran-order bool": np.asfortranarray(volume != 0),
        "a strided slice": wide[::2, :, 2:-1],
        "reversed twice": volume[::-1, ::-1][::-1, ::-1],
    }
    for name, array in variants.items():
        assert_same_measurement(tortuosity.measure(array, points=8, seed=9), expected), name
    assert np.array_equal(wide[::2, :, 2:-1], volume)  # the input is not modified


def refused_by_both(tortuosity, directory, volume, keys, **options):
    """The program's refusal of `volume` with parameter `keys` and the lines its error stream
    adds after it, and measure()'s exception."""
    write_typed_image(os.path.join(directory, "bad.img"), volume)
    run = Run(directory, "bad.img", **{"nbStartPts": 5, "Seed": 1, **keys})
    with pytest.raises((ValueError, MemoryError)) as raised:
        tortuosity.measure(volume, **{"points": 5, "seed": 1, **options})
    explanation = [run.refusal()]
    if run.exit_code == 1:
        notes = ("Threads:", "Seed:", "Mask mode", "Conversion integer")
        explanation += [e for e in run.errors if not e.startswith(notes)]
    return "\n".join(explanation), raised


def test_refused_inputs_raise_value_error_with_the_programs_message(tortuosity, tmp_path):
    ok = np.zeros((6, 6, 6), np.uint8)
    ok[1:5, 1:5, 1:5] = 255
    many = np.zeros((4, 5, 6), np.uint8)
    many[1:3, 1:4, 1:5] = np.arange(24).reshape(2, 3, 4) % 7
    wide = np.zeros((4, 5, 6), np.int32)
    wide[1:3, 1:3, 1:3] = 300
    cases = [
        ("one intensity", np.zeros((4, 5, 6), np.uint8), {}, {}),
        ("more than four intensities", many, {}, {}),
        ("integers past 255", wide, {}, {}),
        ("an unknown sampling", ok, {"Type": "2D"}, {"sampling": "2D"}),
        ("a negative point count", ok, {"nbStartPts": -3}, {"points": -3}),
    ]
    for name, volume, keys, options in cases:
        message, raised = refused_by_both(tortuosity, str(tmp_path), volume, keys, **options)
        assert raised.type is ValueError, name
        assert str(raised.value) == in_python(message), name


def test_a_run_the_memory_limit_cannot_hold_raises_memory_error(tortuosity, tmp_path):
    volume = make_sample(str(tmp_path), "in.img", 64, 64, 64, "--seed", "3")
    message, raised = refused_by_both(tortuosity, str(tmp_path), volume, {"MemoryLimit": 1},
                                      memory_limit=1 << 20)
    assert raised.type is MemoryError
    assert str(raised.value) == message


def test_wrong_types_raise_type_error(tortuosity):
    with pytest.raises(TypeError, match="float64"):
        tortuosity.measure(np.ones((4, 4, 4)))
    with pytest.raises(TypeError, match="float16"):
        tortuosity.measure(np.ones((4, 4, 4), np.float16))
    with pytest.raises(ValueError, match="2-D .* or 3-D"):
        tortuosity.measure(np.ones(5, bool))
    with pytest.raises(TypeError, match="callable"):
        tortuosity.measure(np.ones((4, 4, 4), bool), progress=3)
    with pytest.raises(ValueError, match="seed"):
        tortuosity.measure(np.ones((4, 4, 4), bool), seed=-1)


def test_spacing_is_the_programs_voxel_size_in_the_arrays_axis_order(tortuosity, porous):
    d, volume = porous
    run = Run(d, "in.img", nbStartPts=6, Seed=3, Directions="x", VoxelSize="0.5 0.75 1.5",
              Unit="um")
    m = tortuosity.measure(volume, points=6, seed=3, directions="x", spacing=(1.5, 0.75, 0.5),
                           unit="um")
    assert run.exit_code == 0, run.errors
    assert (m.spacing, m.unit, m.voxel_size_source) == ((1.5, 0.75, 0.5), "um", "spacing")
    columns = ["radius", "radius_length"] + RADIUS_COLUMNS[1:]
    assert list(m.radii) == columns
    rows = run.table("table.radius.csv", columns)
    assert [float(row[1]) for row in rows] == list(m.radii["radius_length"])
    assert list(m.radii["radius_length"]) == [0.5 * r for r in m.radii["radius"]]
    assert list(m.directions)[:3] == ["radius", "radius_length", "axis"]
    assert run.lines("table.directions.csv")[0].startswith("radius,radius_length,axis,")
    # The summary names it as the program's does, but for where it came from.
    summary = [e.startswith("Summary:") for e in run.errors].index(True)
    assert [line.replace("spacing=", "the key VoxelSize") for line in m.summary()] == \
        run.errors[summary:]
    # A 2-D image's spacing is (dy, dx); one number is every axis's.
    flat = tortuosity.measure(volume[8], points=4, seed=3, spacing=(0.5, 2.0))
    assert (flat.spacing, flat.unit) == ((0.5, 2.0), "voxel")
    assert tortuosity.measure(volume, points=4, seed=3, spacing=0.25).spacing == (0.25,) * 3


def test_without_spacing_the_result_has_unit_voxels_and_no_length_column(tortuosity, porous):
    _, volume = porous
    m = tortuosity.measure(volume, points=4, seed=3, directions="x")
    assert (m.spacing, m.unit, m.voxel_size_source) == ((1.0, 1.0, 1.0), "voxel", None)
    assert list(m.radii) == RADIUS_COLUMNS
    assert "radius_length" not in m.directions
    assert not any("oxel size" in line for line in m.summary())


@pytest.mark.parametrize("spacing, unit, error", [
    ((0, 1, 1), None, ValueError), ((1, -1, 1), None, ValueError),
    ((math.nan, 1, 1), None, ValueError), ((1, math.inf, 1), None, ValueError),
    ((1, 1), None, ValueError), ((1, 1, 1, 1), None, ValueError), (0.0, None, ValueError),
    ("1 1 1", None, TypeError), ((True, 1, 1), None, TypeError), (("a", 1, 1), None, TypeError),
    (None, "um", ValueError), ((1, 1, 1), 5, TypeError)])
def test_bad_spacing_and_unit_are_refused(tortuosity, porous, spacing, unit, error):
    _, volume = porous
    with pytest.raises(error, match="spacing|unit"):
        tortuosity.measure(volume, points=4, seed=3, spacing=spacing, unit=unit)


def test_elongated_voxels_warn_as_the_program_does(tortuosity, porous):
    _, volume = porous
    with pytest.warns(tortuosity.TortuosityWarning, match="longest edge is 5 times its shortest"):
        tortuosity.measure(volume, points=4, seed=3, spacing=(5, 1, 1))


def test_a_clock_seed_is_reported_and_repeats_the_run(tortuosity, porous):
    _, volume = porous
    drawn = tortuosity.measure(volume, points=6)
    assert drawn.seed_drawn
    again = tortuosity.measure(volume, points=6, seed=drawn.seed)
    assert not again.seed_drawn
    assert_same_measurement(drawn, again)


@pytest.fixture(scope="module")
def long_run(tmp_path_factory):
    """A sample whose run on one thread takes seconds: room to act while it runs."""
    d = tmp_path_factory.mktemp("long")
    return make_sample(str(d), "in.img", 64, 64, 64, "--seed", "3")


LONG = {"points": 200, "seed": 1, "iterations": None}


def test_python_threads_run_during_a_measurement(tortuosity, long_run):
    # A thread notes the time every millisecond it runs. Were the GIL held during the run, it
    # could note nothing between the run's start and end (no Python code runs in the run without
    # a progress callable), but right after them.
    noted = []
    running = threading.Event()
    finished = threading.Event()

    def note():
        running.set()
        while not finished.is_set():
            now = time.perf_counter()
            if not noted or now - noted[-1] > 1e-3:
                noted.append(now)

    thread = threading.Thread(target=note)
    thread.start()
    running.wait()
    start = time.perf_counter()
    try:
        tortuosity.measure(long_run, threads=1, points=60, seed=1, iterations=None)
    finally:
        end = time.perf_counter()
        finished.set()
        thread.join()
    quarter = (end - start) / 4
    assert quarter > 0.02, "the run is too short to tell"
    assert any(start + quarter < t < end - quarter for t in noted)


def test_progress_counts_every_point(tortuosity, porous):
    _, volume = porous
    counts = []
    m = tortuosity.measure(volume, points=12, seed=3, progress=counts.append)
    assert all(n > 0 for n in counts)
    assert sum(counts) == len(m.points["radius"])


def test_progress_is_called_at_most_every_200_ms(tortuosity, long_run):
    # The first call comes with the first point, then one at most every 200 ms of the run's
    # clock, and one after the run for the points left: whatever the machine's speed.
    calls = []
    start = time.monotonic()
    m = tortuosity.measure(long_run, threads=1, points=60, seed=1, iterations=None,
                           progress=lambda n: calls.append(n))
    elapsed = time.monotonic() - start
    assert sum(calls) == len(m.points["radius"])
    assert 2 <= len(calls) <= elapsed / 0.2 + 2


@pytest.fixture(scope="module")
def long_result(tortuosity, long_run):
    return tortuosity.measure(long_run, **LONG)


@pytest.mark.parametrize("with_progress", [False, True])
def test_ctrl_c_stops_the_run_and_keeps_the_finished_radii(tortuosity, long_run, long_result,
                                                           with_progress):
    # SIGINT from another thread once the run is under way: without a progress callable, after
    # a short wait (the run takes seconds); with one, at its first call.
    started = threading.Event()

    def interrupt():
        started.wait(timeout=None if with_progress else 0.3)
        os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    progress = (lambda n: started.set()) if with_progress else None
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            tortuosity.measure(long_run, threads=1, progress=progress, **LONG)
    finally:
        started.set()
        interrupter.join()
    partial = raised.value.result
    full = long_result
    assert partial.cancelled and not full.cancelled
    finished = len(partial.radii["radius"])
    assert finished < len(full.radii["radius"])
    n = len(full.starting_points["point"])
    for table, rows in (("radii", finished), ("points", finished * n)):
        for column, values in getattr(partial, table).items():
            assert same_column(values, getattr(full, table)[column][:rows]), (table, column)
    if finished > 0:
        assert partial.mean_map.tobytes() == full.mean_map.tobytes()


def test_an_exception_of_progress_stops_the_run_and_propagates(tortuosity, porous):
    _, volume = porous

    def progress(n):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here") as raised:
        tortuosity.measure(volume, points=5, seed=3, progress=progress)
    assert raised.value.result.cancelled


def test_measure_equals_the_program_with_a_second_volume(tortuosity, tmp_path):
    d = str(tmp_path)
    volume = make_sample(d, "in.img", 24, 22, 14, "--seed", "8")
    second = make_sample(d, "second.img", 24, 22, 14, "--seed", "9")
    run = Run(d, "in.img", IN2="second.img", withSke="true", nbStartPts=6, Seed=5)
    m = tortuosity.measure(volume, second=second, points=6, seed=5)
    assert_same_as_program(m, run)
    # The second volume is what is eroded: the volumes left differ from the volume's own.
    alone = tortuosity.measure(volume, points=6, seed=5)
    eroded = m.radii["volume"]
    assert not np.array_equal(eroded[1:], alone.radii["volume"][1:len(eroded)])
    with pytest.raises(ValueError, match="^ERROR DIMENSIONS: THE SECOND VOLUME HAS NOT THE SAME"):
        tortuosity.measure(volume, second=second[:, :, 1:], points=6, seed=5)


DIRECTION_COLUMNS = ["radius", "axis", "planes", "status", "percolates", "inlet_voxels",
                     "outlet_voxels", "outlet_reached", "reached_fraction", "tortuosity",
                     "min_tortuosity", "converged", "sample"]
PROFILE_COLUMNS = ["radius", "axis", "plane", "reached_voxels", "tortuosity"]


def test_directions_equal_the_programs_tables(tortuosity, porous):
    # The sample without its margin, so that it touches every face.
    d, _ = porous
    core = read_typed_image(os.path.join(d, "core.img"))
    Run(d, "core.img", nbStartPts=6, Seed=3, Threads=2, Directions="zx")
    m = tortuosity.measure(core, points=6, seed=3, threads=2, directions="zx")
    for table, name, columns in ((m.directions, "table.directions.csv", DIRECTION_COLUMNS),
                                 (m.profiles, "table.profiles.csv", PROFILE_COLUMNS)):
        with open(os.path.join(d, name), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        assert list(table) == columns
        assert len(rows) == len(table["radius"]) > 0
        for column in columns:
            for value, row in zip(table[column], rows):
                if column in ("percolates", "converged"):
                    assert bool(value) == (row[column] == "true")
                elif column == "sample":
                    # The program names its input; measure() has no name.
                    assert value == "" and row[column] == "core"
                elif table[column].dtype.kind == "f":
                    assert same_double(value, row[column]), (name, column)
                elif table[column].dtype.kind == "U":
                    assert value == row[column]
                else:
                    assert value == int(row[column]), (name, column)
    assert list(m.directions["axis"][:2]) == ["x", "z"]
    assert list(m.directions["status"][:2]) == ["percolates", "percolates"]
    # No tortuosity on an axis that does not percolate, and none on a plane nothing reached.
    shut = m.directions["status"] != "percolates"
    assert np.any(shut)
    for column in ("tortuosity", "min_tortuosity"):
        assert np.array_equal(np.isnan(m.directions[column]), shut), column
    assert np.array_equal(np.isnan(m.profiles["tortuosity"]), m.profiles["reached_voxels"] == 0)


def test_directions_alone_on_a_channel_along_the_first_array_axis(tortuosity):
    # A 3 x 3 channel along z (the first array axis) through 12 planes, off the x and y faces.
    volume = np.zeros((12, 9, 10), dtype=bool)
    volume[:, 3:6, 4:7] = True
    m = tortuosity.measure(volume, points=0, directions="xyz")
    assert len(m.starting_points["point"]) == 0
    first = {axis: k for k, axis in reversed(list(enumerate(m.directions["axis"])))}
    assert m.directions["status"][first["x"]] == "no inlet"
    assert m.directions["status"][first["y"]] == "no inlet"
    assert np.isnan(m.directions["tortuosity"][first["x"]])
    z = first["z"]
    assert m.directions["percolates"][z] and m.directions["planes"][z] == 12
    assert m.directions["tortuosity"][z] == 1.0 and m.directions["min_tortuosity"][z] == 1.0
    at_z = (m.profiles["axis"] == "z") & (m.profiles["radius"] == 0)
    assert list(m.profiles["plane"][at_z]) == list(range(1, 12))
    assert np.all(m.profiles["tortuosity"][at_z] == 1.0)
    assert np.all(m.profiles["reached_voxels"][at_z] == 9)
    with pytest.raises(ValueError, match="DIRECTIONS"):
        tortuosity.measure(volume, points=0, directions="w")


def test_the_finer_metric_equals_the_programs_metric_key(tortuosity, porous):
    d, volume = porous
    run = Run(d, "in.img", nbStartPts=6, Seed=3, Threads=2, Metric="5x5x5")
    m = tortuosity.measure(volume, points=6, seed=3, threads=2, metric="5x5x5")
    assert_same_as_program(m, run)
    default = tortuosity.measure(volume, points=6, seed=3, threads=2)
    assert not same_column(m.points["tortuosity"], default.points["tortuosity"])
    assert_same_measurement(default, tortuosity.measure(volume, points=6, seed=3, threads=2,
                                                        metric="3x3x3"))
    for bad in ("7x7x7", "5X5", "  ", ""):
        with pytest.raises(ValueError, match="metric must be"):
            tortuosity.measure(volume, points=6, seed=3, metric=bad)


def test_max_radius_equals_the_programs_key_and_the_full_sweeps_first_radii(tortuosity, porous):
    d, volume = porous
    full = tortuosity.measure(volume, points=6, seed=3, threads=2)
    assert len(full.radii["radius"]) >= 3
    n = len(full.starting_points["point"])
    for max_radius in (0, 1):
        run = Run(d, "in.img", nbStartPts=6, Seed=3, Threads=2, MaxRadius=max_radius)
        m = tortuosity.measure(volume, points=6, seed=3, threads=2, max_radius=max_radius)
        assert_same_as_program(m, run)
        assert list(m.radii["radius"]) == list(range(max_radius + 1))
        for column in m.radii:
            assert same_column(m.radii[column], full.radii[column][:max_radius + 1]), column
        for column in m.points:
            assert same_column(m.points[column], full.points[column][:(max_radius + 1) * n])
        assert m.mean_map.tobytes() == full.mean_map.tobytes()
        # The volume's largest radius, whatever the sweep measured.
        assert m.max_radius == full.max_radius > max_radius
    assert_same_measurement(full, tortuosity.measure(volume, points=6, seed=3, threads=2,
                                                     max_radius=full.max_radius))
    with pytest.raises(ValueError, match="max_radius must be 0 or more"):
        tortuosity.measure(volume, points=6, seed=3, max_radius=-1)
    with pytest.raises(TypeError, match="max_radius must be an integer"):
        tortuosity.measure(volume, points=6, seed=3, max_radius=1.5)


def meander(columns, height, planes):
    # A one-voxel corridor across x: up and down the columns x = 2, 4, ..., joined along the
    # first and last rows, as the C++ tests' Meander draws it.
    volume = np.zeros((planes, height, 2 * columns + 3), dtype=bool)
    for k in range(columns + 1):
        volume[:, 0 if k % 2 == 0 else height - 1, 2 * k:2 * k + 3] = True
    for k in range(1, columns + 1):
        volume[:, :, 2 * k] = True
    return volume


def test_unconverged_maps_are_counted_per_radius(tortuosity):
    volume = meander(30, 7, 3)
    with pytest.warns(tortuosity.TortuosityWarning, match="did not converge within Iterations 10"):
        budgeted = tortuosity.measure(volume, points=8, seed=3, iterations=10, directions="x")
    assert budgeted.radii["unconverged_maps"].dtype.kind == "i"
    assert budgeted.radii["unconverged_maps"][0] > 0
    # The axis runs until its map is final whatever the points' budget.
    assert budgeted.directions["percolates"][0] and budgeted.directions["converged"][0]
    assert budgeted.directions["reached_fraction"][0] == 1.0
    converged = tortuosity.measure(volume, points=8, seed=3, iterations=0, directions="x")
    assert np.all(converged.radii["unconverged_maps"] == 0)
