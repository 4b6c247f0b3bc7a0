"""The cheap parts of bench/voxel_size_excess.py on small shells: the orderings the table of
non-cubic voxels in docs/validation.md rests on, not its numbers."""

import pytest

from conftest import bench_script


@pytest.fixture(scope="module")
def vse():
    return bench_script("voxel_size_excess")


def test_the_finer_metric_keeps_its_cubic_excess_up_to_a_ratio_of_four(vse):
    cubic = {m: vse.shell_excess(m, (1.0, 1.0, 1.0), 12, 15) for m in vse.METRICS}
    for spacing in ((2.0, 1.0, 1.0), (0.5, 1.0, 1.0), (1.0, 4.0, 1.0), (1.0, 1.0, 0.25)):
        mean, largest, _, count = vse.shell_excess("5x5x5", spacing, 12, 15)
        assert count > 0
        # The shell's voxels sample the directions a little differently: a few hundredths of a
        # per cent.
        assert largest <= cubic["5x5x5"][1] + 5e-4, spacing
        assert 0.0 <= mean < cubic["5x5x5"][0], spacing
        # Every ratio keeps the finer metric below the 26 neighbours.
        assert largest < vse.shell_excess("3x3x3", spacing, 12, 15)[1]


def test_past_the_cap_the_finer_metric_measures_worse(vse):
    within = vse.shell_excess("5x5x5", (0.25, 1.0, 1.0), 12, 15)[1]
    past = vse.shell_excess("5x5x5", (1.0 / 6.0, 1.0, 1.0), 12, 15)[1]
    assert past > within


def test_the_axes_divide_by_the_physical_distance_between_the_faces(vse):
    import numpy as np
    phase = np.ones((5, 4, 9), dtype=bool)  # an open box: every axis 1
    for axis in range(3):
        for metric in vse.METRICS:
            assert vse.axis_tortuosity(phase, metric, axis, (0.5, 2.0, 1.5)) == pytest.approx(
                1.0, abs=1e-12)
