"""The cheap parts of bench/voxel_size_excess.py on small shells: the orderings the table of
non-cubic voxels in docs/validation.md rests on, not its numbers."""

import numpy as np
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


def test_a_stretched_sample_measured_by_the_program_with_its_voxel_size_keeps_its_axes(vse):
    # The program's own axes (Directions, radius 0) on a 96^3 sample copied with every z plane
    # twice: with voxels 1 x 1 x 0.5 its x and z agree as the original's do, and far closer than
    # with the voxel size ignored.
    import tortuosity

    phase = vse.porous_sample(96)
    doubled = np.repeat(phase, 2, axis=0).astype(np.uint8)

    def axes(volume, spacing):
        r = tortuosity.measure(volume, points=0, directions="xz", max_radius=0,
                               metric="5x5x5", spacing=spacing)
        got = dict(zip(r.directions["axis"], r.directions["tortuosity"]))
        return got["x"], got["z"]

    x, z = axes(doubled, (0.5, 1.0, 1.0))
    ignored_x, ignored_z = axes(doubled, None)
    original_x, original_z = axes(phase.astype(np.uint8), None)
    assert abs(z / x - 1) < 0.02
    assert abs(z / x - 1) < abs(ignored_z / ignored_x - 1)
    # The z axis itself is the original's within 1 %, where ignoring the size lowers it by more.
    assert abs(z / original_z - 1) < 0.01
    assert abs(ignored_z / original_z - 1) > abs(z / original_z - 1)
    # The same through the helper of the validation table, which computes it from the maps.
    assert vse.axis_tortuosity(doubled.astype(bool), "5x5x5", 2, (0.5, 1.0, 1.0)) == \
        pytest.approx(x, rel=1e-12)
