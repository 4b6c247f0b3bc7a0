"""The README's Python example, run as written on a small sample whose passages close: its figures
must hold no 0 where a value does not exist (on a log axis a 0 draws a line to the bottom)."""
import os
import re
import subprocess

import numpy as np
import pytest

from conftest import program, read_typed_image

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_example():
    """The README's code block that calls tortuosity.measure."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), flags=re.S)
    examples = [b for b in blocks if "tortuosity.measure(" in b]
    assert len(examples) == 1, "the README has one Python example of measure()"
    return examples[0]


def test_the_readme_example_plots_no_zero_where_there_is_no_value(tortuosity, tmp_path,
                                                                   monkeypatch):
    pd = pytest.importorskip("pandas")
    tifffile = pytest.importorskip("tifffile")
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # A grayscale stack in which the example's threshold keeps the sample's phase.
    sample = os.path.join(tmp_path, "sample.img")
    subprocess.run([program("TORTUOSITY_MAKE_SAMPLE"), sample, "24", "24", "24", "--seed", "5"],
                   check=True, stdout=subprocess.DEVNULL)
    phase = read_typed_image(sample) != 0
    tifffile.imwrite(os.path.join(tmp_path, "scan.tif"),
                     np.where(phase, 200, 30).astype(np.uint8))
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(plt, "show", lambda *args, **kwargs: None)
    plt.close("all")
    namespace = {}
    exec(compile(readme_example(), "README.md", "exec"), namespace)

    result, radii = namespace["result"], namespace["radii"]
    assert isinstance(radii, pd.DataFrame)
    # The sample closes: the last radius has no connected point, so no M-scalar.
    absent = {c: np.isnan(radii[c].to_numpy()) for c in ("connected_tortuosity", "m_scalar")}
    assert absent["m_scalar"][-1] and absent["connected_tortuosity"][-1]

    assert len(plt.get_fignums()) == 2  # the map is not drawn over the curves
    curves, image = (plt.figure(n) for n in plt.get_fignums())
    (ax,) = curves.axes
    assert ax.get_yscale() == "log"
    drawn = {line.get_label(): np.asarray(line.get_ydata(), dtype=float) for line in ax.lines}
    for name, missing in absent.items():
        y = drawn[name]
        assert np.array_equal(np.isnan(y), missing), name
        assert np.all(y[~missing] > 0.0), name

    # The mean map's plane: no colour where no point reached, the solid included.
    (shown,) = image.axes[0].images
    plane = np.ma.filled(np.ma.asarray(shown.get_array(), dtype=float), np.nan)
    k = result.mean_map.shape[0] // 2
    assert np.array_equal(np.isnan(plane), np.isnan(result.mean_map[k]))
    assert np.nanmin(plane) > 0.0
    plt.close("all")
