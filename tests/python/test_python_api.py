"""What the program tells, told in Python: its warnings as TortuosityWarning, its refusals with
their whole explanation, the .npy reader's integer dtypes, the size rule from the shape alone,
its Threshold key and the sample column; and what a Python user expects of the result:
pickling, equality, the summary lines, a progress total, and type stubs whose signatures
inspect reads."""
import ast
import concurrent.futures
import inspect
import multiprocessing
import os
import pickle
import tracemalloc
import warnings

import numpy as np
import pytest

from conftest import write_typed_image
from test_measure import Run, assert_same_as_program, in_python, make_sample, same_column


@pytest.fixture(scope="module")
def porous(tmp_path_factory):
    d = tmp_path_factory.mktemp("api")
    volume = make_sample(str(d), "in.img", 20, 18, 16, "--seed", "5")
    return str(d), volume


def run_program(directory, volume, **keys):
    write_typed_image(os.path.join(directory, "case.img"), volume)
    return Run(directory, "case.img", **keys)


def program_warnings(run):
    return [line for line in run.errors if line.startswith("WARNING")]


def label_volume():
    """A 0/1/2 label image: mask mode whose mask is the phase itself (no voxel is 255)."""
    v = np.zeros((10, 10, 10), np.uint8)
    v[2:8, 2:8, 2:8] = 1
    v[2:8, 2:8, 5:8] = 2
    return v


def cube_volume(*boxes, shape=(10, 10, 10)):
    """uint8 0/255 volume with the boxes ((z0, z1), (y0, y1), (x0, x1)) as the phase."""
    v = np.zeros(shape, np.uint8)
    for box in boxes:
        v[tuple(slice(a, b) for a, b in box)] = 255
    return v


# name, volume, keys of the program, options of measure(): each run warns as the program does.
WARNING_CASES = [
    ("one voxel, one point", cube_volume(((4, 5), (4, 5), (4, 5))), {"nbStartPts": 5},
     {"points": 5}),
    ("a phase, one point asked", cube_volume(((2, 8), (2, 8), (2, 8))), {"nbStartPts": 1},
     {"points": 1}),
    ("no point asked", cube_volume(((2, 8), (2, 8), (2, 8))), {"nbStartPts": 0}, {"points": 0}),
    ("two blobs, a point in each", cube_volume(((1, 3), (1, 3), (1, 3)), ((7, 9), (7, 9), (7, 9))),
     {"nbStartPts": 2, "Type": "1D"}, {"points": 2, "sampling": "1D"}),
    ("a label image, mask and phase alike", label_volume(), {"nbStartPts": 8}, {"points": 8}),
]


@pytest.mark.parametrize("name, volume, keys, options", WARNING_CASES,
                         ids=[c[0] for c in WARNING_CASES])
def test_the_programs_warnings_are_tortuosity_warnings(tortuosity, tmp_path, name, volume, keys,
                                                       options):
    run = run_program(str(tmp_path), volume, Seed=1, **keys)
    expected = program_warnings(run)
    assert run.exit_code == 0 and expected, (name, run.errors)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tortuosity.measure(volume, seed=1, **options)
    assert [str(w.message) for w in caught] == expected
    assert all(w.category is tortuosity.TortuosityWarning for w in caught)
    assert all(w.filename == __file__ for w in caught), "the warning points at the caller"
    # A filter that makes them errors stops the run with the warning as the exception.
    with warnings.catch_warnings():
        warnings.simplefilter("error", tortuosity.TortuosityWarning)
        with pytest.raises(tortuosity.TortuosityWarning) as raised:
            tortuosity.measure(volume, seed=1, **options)
    assert str(raised.value) == expected[0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=tortuosity.TortuosityWarning)
        tortuosity.measure(volume, seed=1, **options)


def test_a_sound_run_warns_nothing(tortuosity, porous):
    _, volume = porous
    assert issubclass(tortuosity.TortuosityWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tortuosity.measure(volume, points=6, seed=2)


def program_explanation(run):
    """The refusal line and what the error stream adds after it (the lines past the run's own
    notes), as one text."""
    assert run.exit_code == 1, (run.console, run.errors)
    notes = ("Threads:", "Seed:", "Mask mode")
    return "\n".join([run.console[-1]] + [e for e in run.errors if not e.startswith(notes)])


# name, volume: refused by the program with a line and its explanation; measure() raises both.
EXPLAINED_REFUSALS = [
    ("all True", np.ones((4, 5, 6), bool)),
    ("all False", np.zeros((4, 5, 6), bool)),
    ("past 255, two values", np.where(cube_volume(((2, 8), (2, 8), (2, 8))) > 0, 300, 0)),
    ("negative int8", np.where(cube_volume(((2, 8), (2, 8), (2, 8))) > 0, -1, 0).astype(np.int8)),
]


@pytest.mark.parametrize("name, volume", EXPLAINED_REFUSALS, ids=[c[0] for c in EXPLAINED_REFUSALS])
def test_a_refusal_carries_the_programs_whole_explanation(tortuosity, tmp_path, name, volume):
    # The program reads the same array as a .npy file, whose reader has the same value rules.
    np.save(tmp_path / "case.npy", volume)
    run = Run(str(tmp_path), "case.npy", nbStartPts=5, Seed=1)
    expected = program_explanation(run)
    assert "\n" in expected, "the program explains the refusal on its error stream"
    with pytest.raises(ValueError) as raised:
        tortuosity.measure(volume, points=5, seed=1)
    assert str(raised.value) == expected


def grayscale(binary, seed=7):
    """A noisy scan of `binary`: the phase near 150, the solid near 60, the two ranges overlapping
    so that the level decides voxels of both."""
    noise = np.random.default_rng(seed).integers(-60, 61, binary.shape)
    return np.clip(np.where(binary != 0, 150, 60) + noise, 0, 255).astype(np.uint8)


def otsu_level(run):
    """The level the program names for Threshold otsu."""
    [line] = [e for e in run.errors if e.startswith("Threshold: otsu gives ")]
    return int(line.split()[3].rstrip(";"))


@pytest.mark.parametrize("threshold, key", [(100, "100"), (99.5, "99.5"), (np.uint8(130), "130"),
                                            ("otsu", "otsu")], ids=str)
def test_a_threshold_is_the_programs_threshold_key(tortuosity, porous, tmp_path, threshold, key):
    _, volume = porous
    gray = grayscale(volume)
    np.save(tmp_path / "s01.npy", gray)
    run = Run(str(tmp_path), "s01.npy", nbStartPts=7, Seed=4, Threshold=key)
    m = tortuosity.measure(gray, points=7, seed=4, threshold=threshold, sample="s01")
    assert_same_as_program(m, run, sample="s01")
    # The phase is the voxels above the level: the caller's own mask gives the same run.
    level = otsu_level(run) if threshold == "otsu" else threshold
    assert m == tortuosity.measure(gray > level, points=7, seed=4, sample="s01")
    assert m != tortuosity.measure(gray > level + 1, points=7, seed=4, sample="s01")


def test_a_grayscale_volume_without_threshold_is_refused_naming_the_argument(tortuosity, porous,
                                                                            tmp_path):
    _, volume = porous
    gray = grayscale(volume)
    np.save(tmp_path / "case.npy", gray)
    expected = program_explanation(Run(str(tmp_path), "case.npy", nbStartPts=5, Seed=1))
    assert "the key Threshold" in expected
    with pytest.raises(ValueError) as raised:
        tortuosity.measure(gray, points=5, seed=1)
    assert str(raised.value) == in_python(expected) != expected
    assert "threshold= (a number, or 'otsu')" in str(raised.value)


def wide_gray(gray):
    wide = gray.astype(np.int32)
    wide[0, 0, 0] = 300
    return wide


# name, volume of the porous one, level: refused with a threshold, as the program refuses them.
THRESHOLD_REFUSALS = [
    ("nothing above the level", grayscale, 255),
    ("everything above the level", grayscale, -1),
    ("a value past 255", lambda v: wide_gray(grayscale(v)), 100),
]


@pytest.mark.parametrize("name, make, level", THRESHOLD_REFUSALS,
                         ids=[c[0] for c in THRESHOLD_REFUSALS])
def test_a_threshold_refusal_is_the_programs(tortuosity, porous, tmp_path, name, make, level):
    _, volume = porous
    array = make(volume)
    np.save(tmp_path / "case.npy", array)
    expected = program_explanation(Run(str(tmp_path), "case.npy", nbStartPts=5, Seed=1,
                                       Threshold=level))
    with pytest.raises(ValueError) as raised:
        tortuosity.measure(array, points=5, seed=1, threshold=level)
    assert str(raised.value) == expected


BIG_VIEW = np.broadcast_to(np.True_, (2000, 2000, 2000))

# name, arguments, exception, text the message holds: options refused with a sentence.
OPTION_REFUSALS = [
    ("negative iterations", {"iterations": -3}, ValueError, "iterations must be 0"),
    ("iterations past int", {"iterations": 2**40}, ValueError, "iterations must be"),
    ("points past any int", {"points": 10**12}, ValueError,
     "points must be at most the volume's 216 voxels, not 1000000000000"),
    ("points past the voxels", {"points": 217}, ValueError, "at most the volume's 216 voxels"),
    ("points far below 0", {"points": -10**12}, ValueError, "points must be"),
    ("points as text", {"points": "5"}, TypeError, "points must be an integer, not str"),
    ("points as a float", {"points": 5.0}, TypeError, "points must be an integer, not float"),
    ("threads past int", {"threads": 10**30}, ValueError, "threads must be"),
    ("seed past 32 bits", {"seed": 2**40}, ValueError, "seed must be in [0, 2**32)"),
    ("sampling not text", {"sampling": 3}, TypeError, "sampling must be a str, not int"),
    ("directions not text", {"directions": None}, TypeError, "directions must be a str"),
    ("memory limit as text", {"memory_limit": "1G"}, TypeError, "memory_limit must be an integer"),
    ("a complex array", {"volume": np.ones((4, 4, 4), np.complex64)}, TypeError, "complex64"),
    ("threshold as the text of a number", {"threshold": "100"}, ValueError,
     "threshold must be a finite number or 'otsu', not '100'"),
    ("threshold Otsu capitalised", {"threshold": "Otsu"}, ValueError, "or 'otsu', not 'Otsu'"),
    ("threshold NaN", {"threshold": float("nan")}, ValueError,
     "threshold must be a finite number or 'otsu', not nan"),
    ("threshold a NumPy infinity", {"threshold": np.float32("-inf")}, ValueError, "not -inf"),
    ("threshold past the doubles", {"threshold": 10**400}, ValueError,
     "threshold must be a finite number or 'otsu', not an integer past the range of a float"),
    ("threshold a bool", {"threshold": True}, TypeError,
     "threshold must be a number or 'otsu', not bool"),
    ("threshold a list", {"threshold": [100]}, TypeError, "threshold must be a number or 'otsu'"),
    ("threshold complex", {"threshold": 1j}, TypeError, "not complex"),
    ("sample not text", {"sample": 1}, TypeError, "sample must be a str, not int"),
    ("sample None", {"sample": None}, TypeError, "sample must be a str, not NoneType"),
]


@pytest.mark.parametrize("name, arguments, error, text", OPTION_REFUSALS,
                         ids=[c[0] for c in OPTION_REFUSALS])
def test_options_are_refused_with_a_sentence(tortuosity, name, arguments, error, text):
    volume = cube_volume(((1, 5), (1, 5), (1, 5)), shape=(6, 6, 6))
    arguments = {"volume": volume, **arguments}
    with pytest.raises(error) as raised:
        tortuosity.measure(arguments.pop("volume"), **arguments)
    message = str(raised.value)
    assert text in message
    assert "incompatible function arguments" not in message and "Invoked with" not in message


@pytest.mark.parametrize("call, error, text", [
    (lambda t, v: t.chamfer_distance(v, iterations="10"), TypeError,
     "iterations must be an integer, not str"),
    (lambda t, v: t.geodesic_distance(v, v, iterations=2**40), ValueError, "iterations must be"),
    (lambda t, v: t.chamfer_distance(v, weights=1), TypeError, "weights must be a str, not int"),
], ids=["text iterations", "iterations past int", "weights not text"])
def test_the_transforms_refuse_arguments_with_a_sentence(tortuosity, call, error, text):
    with pytest.raises(error) as raised:
        call(tortuosity, np.eye(3, dtype=bool))
    assert text in str(raised.value) and "Invoked with" not in str(raised.value)


def test_a_numpy_integer_is_an_integer(tortuosity, porous):
    _, volume = porous
    assert tortuosity.measure(volume, points=np.int16(6), seed=np.uint32(2),
                              iterations=np.int64(10)) == \
        tortuosity.measure(volume, points=6, seed=2, iterations=10)


def test_the_size_rule_is_applied_from_the_shape_before_any_copy(tortuosity):
    # 8e9 voxels as a view of one: a copy would be traced (NumPy reports its allocations).
    assert BIG_VIEW.nbytes == 8 * 10**9 and BIG_VIEW.strides == (0, 0, 0)
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match=r"^DIMENSION ERROR: THE IMAGE IS TOO BIG") as raised:
            tortuosity.measure(BIG_VIEW, points=5, seed=1)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, peak
    # A second volume of other dimensions is refused without a copy too.
    volume = cube_volume(((1, 5), (1, 5), (1, 5)), shape=(6, 6, 6)) > 0
    with pytest.raises(ValueError, match="SECOND VOLUME HAS NOT THE SAME DIMENSIONS"):
        tortuosity.measure(volume, second=BIG_VIEW, points=5, seed=1)


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int64, np.uint64, ">i8", ">u8"])
def test_every_integer_dtype_gives_the_programs_result(tortuosity, porous, tmp_path, dtype):
    d, volume = porous
    array = (volume != 0).astype(dtype)
    m = tortuosity.measure(array, points=7, seed=4)
    assert m == tortuosity.measure(volume, points=7, seed=4)
    # The program reads .npy files of signed integers; uint64 is compared through its int64 copy.
    np.save(tmp_path / "in.npy", array if np.dtype(dtype).kind == "i" else array.astype("<i8"))
    assert_same_as_program(m, Run(str(tmp_path), "in.npy", nbStartPts=7, Seed=4))
    # Values past 255 are refused, as the reader refuses them.
    wide = array.copy()
    wide[0, 0, 0] = -1 if wide.dtype.kind == "i" else np.iinfo(wide.dtype).max
    with pytest.raises(ValueError, match=r"^ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS"):
        tortuosity.measure(wide, points=7, seed=4)


def test_sample_names_every_row_of_radii_and_directions(tortuosity, porous):
    _, volume = porous
    unnamed = tortuosity.measure(volume, points=6, seed=2, directions="xz")
    for name in ("s01", "échantillon µCT, 2", ""):
        m = tortuosity.measure(volume, points=6, seed=2, directions="xz", sample=name)
        for table in ("radii", "directions"):
            columns = getattr(m, table)
            assert len(columns["sample"]) > 0 and list(columns["sample"]) == \
                [name] * len(columns["radius"]), (table, name)
            # Nothing else changes with the name.
            assert list(columns) == list(getattr(unnamed, table))
            assert all(same_column(columns[c], getattr(unnamed, table)[c])
                       for c in columns if c != "sample"), table
        assert "sample" not in m.points
        again = pickle.loads(pickle.dumps(m))
        assert again == m and list(again.radii["sample"]) == list(m.radii["sample"])
        assert (m == unnamed) == (name == "")


def measure_seed(seed):
    import tortuosity
    volume = np.load(os.environ["API_VOLUME"])
    return tortuosity.measure(volume, points=6, seed=seed, directions="xz")


def test_a_measurement_pickles_to_an_equal_value(tortuosity, porous, tmp_path, monkeypatch):
    _, volume = porous
    m = tortuosity.measure(volume, points=6, seed=2, directions="xz")
    assert b"tortuosity._tortuosity" not in pickle.dumps(m), "pickles name the package"
    again = pickle.loads(pickle.dumps(m))
    assert again == m and not (again != m)
    assert again is not m and again.summary() == m.summary()
    for name in ("mean_map_offset", "seed", "seed_drawn", "phase_fraction", "phase_voxels",
                 "mask_mode", "max_radius", "cancelled", "threads", "workers"):
        assert getattr(again, name) == getattr(m, name), name
    assert again.mean_map.tobytes() == m.mean_map.tobytes()
    assert m != tortuosity.measure(volume, points=6, seed=3, directions="xz")
    assert m != "a measurement"
    # A process pool over seeds gives what the seeds give here.
    np.save(tmp_path / "v.npy", volume)
    monkeypatch.setenv("API_VOLUME", str(tmp_path / "v.npy"))
    with concurrent.futures.ProcessPoolExecutor(
            2, mp_context=multiprocessing.get_context("fork")) as pool:
        pooled = list(pool.map(measure_seed, [2, 3]))
    assert pooled[0] == m and pooled[1] == measure_seed(3)


@pytest.mark.parametrize("keys, options", [
    ({"nbStartPts": 6, "Seed": 2}, {"points": 6, "seed": 2}),
    ({"nbStartPts": 8, "Seed": 3, "Iterations": 0, "Directions": "zx"},
     {"points": 8, "seed": 3, "iterations": None, "directions": "zx"}),
    ({"nbStartPts": 1, "Seed": 3}, {"points": 1, "seed": 3}),
])
def test_summary_lines_are_the_programs(tortuosity, porous, keys, options):
    d, volume = porous
    run = Run(d, "in.img", **keys)
    assert run.exit_code == 0
    start = next(k for k, line in enumerate(run.errors) if line.startswith("Summary: "))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tortuosity.TortuosityWarning)
        m = tortuosity.measure(volume, **options)
    assert m.summary() == run.errors[start:]


def test_progress_of_two_arguments_is_given_a_total(tortuosity, porous):
    _, volume = porous
    calls = []
    m = tortuosity.measure(volume, points=12, seed=3, progress=lambda done, total:
                           calls.append((done, total)))
    measured = len(m.points["radius"])
    done = np.cumsum([c[0] for c in calls])
    totals = [c[1] for c in calls]
    assert done[-1] == measured and totals[-1] == measured
    # A forecast from the start, never below what is done, exact at the end.
    assert all(t >= n for n, t in zip(done, totals)) and totals[0] >= measured

    class Bar:  # tqdm's update(n=1): one argument
        n = 0

        def update(self, n=1):
            self.n += n

    bar = Bar()
    tortuosity.measure(volume, points=12, seed=3, progress=bar.update)
    assert bar.n == measured


def stub_tree(tortuosity):
    folder = os.path.dirname(tortuosity.__file__)
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "__init__.pyi")) as f:
        return ast.parse(f.read())


def stub_parameters(function):
    """(name, kind, default) of a stub's function definition, as inspect names them."""
    a = function.args
    out = []
    defaults = [None] * (len(a.args) - len(a.defaults)) + list(a.defaults)
    for arg, default in zip(a.args, defaults):
        out.append((arg.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                    inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, inspect.Parameter.KEYWORD_ONLY,
                    inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    return out


def runtime_parameters(function):
    return [(p.name, p.kind, p.default) for p in inspect.signature(function).parameters.values()]


def test_stubs_and_inspect_give_the_same_signatures(tortuosity):
    tree = stub_tree(tortuosity)
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    public = {name for name in tortuosity.__all__}
    assert set(functions) | set(classes) == public
    for name, function in functions.items():
        assert runtime_parameters(getattr(tortuosity, name)) == stub_parameters(function), name
    members = {n.name: n for n in classes["Measurement"].body if isinstance(n, ast.FunctionDef)}
    runtime = {name for name in dir(tortuosity.Measurement) if not name.startswith("_")}
    assert {name for name in members if not name.startswith("_")} == runtime
    assert runtime_parameters(tortuosity.Measurement.summary) == \
        stub_parameters(members["summary"])
    assert inspect.signature(tortuosity.measure).parameters["points"].default == 27
    assert "--" not in tortuosity.measure.__doc__.splitlines()[:2]
