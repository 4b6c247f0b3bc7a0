"""The cheap parts of bench/validation_metrics.py on small sizes: the orderings the validation
table rests on, not its numbers."""
import math

import numpy as np
import pytest

from conftest import bench_script


@pytest.fixture(scope="module")
def vm():
    return bench_script("validation_metrics")


@pytest.mark.parametrize("direction", [(2, 1, 0), (3, 2, 1), (2, 1, 1), (4, 3, 2), (3, 1, 1)])
def test_the_finer_metric_shortens_every_line_between_the_lattice_diagonals(vm, direction):
    r3, _ = vm.line_ratio(direction, "3x3x3", length=20)
    r5, _ = vm.line_ratio(direction, "5x5x5", length=20)
    assert 1.0 - 1e-12 <= r5 < r3
    # Both are chamfer lengths: never shorter than the straight line.
    assert r3 > 1.0
    # Held to a one-voxel line, no longer step has both of its crossed voxels in the domain.
    held = [vm.digital_line_ratio(direction, m, length=20) for m in vm.METRICS]
    assert held[0] == pytest.approx(held[1], rel=1e-12)
    assert held[0] >= r3 - 1e-12


@pytest.mark.parametrize("direction", [(1, 0, 0), (1, 1, 0), (1, 1, 1)])
def test_both_metrics_are_exact_along_the_lattice_diagonals(vm, direction):
    for metric in vm.METRICS:
        assert vm.line_ratio(direction, metric, length=20)[0] == pytest.approx(1.0, abs=1e-12)


def test_the_mean_and_largest_excess_fall_with_the_finer_metric(vm):
    coarse = vm.shell_excess("3x3x3", size=25, inner=9.0, outer=12.0)
    fine = vm.shell_excess("5x5x5", size=25, inner=9.0, outer=12.0)
    assert coarse[3] == fine[3] > 0  # the same voxels
    assert 0.0 < fine[0] < coarse[0]
    assert 0.0 < fine[1] < coarse[1]
    # The worst direction is a direction of a line the table lists: its own excess is largest.
    for metric, excess in (("3x3x3", coarse), ("5x5x5", fine)):
        assert vm.line_ratio(excess[2], metric, length=10)[0] - 1.0 >= excess[0]


def test_the_block_on_a_sloped_pair_is_hidden_by_3x3x3_and_shown_by_5x5x5(vm):
    assert vm.detour_case("3x3x3") == pytest.approx(1.0, abs=1e-12)
    euclidean = vm.detour_euclidean()
    assert euclidean > 1.01
    assert vm.detour_case("5x5x5") > 1.0 + 0.5 * (euclidean - 1.0)
    # Without the block there is nothing to see, for either metric.
    for metric in vm.METRICS:
        assert vm.detour_case(metric, block=0) == pytest.approx(1.0, abs=1e-12)


def test_the_axis_tortuosity_is_the_programs_along_x(vm, tortuosity):
    phase = vm.sphere_pack(24, 0.5, (2.0, 4.0), 3, solid_spheres=True)
    for metric in vm.METRICS:
        result = tortuosity.measure(phase, points=0, directions="x", iterations=None,
                                    metric=metric)
        table = result.directions
        first = int(np.flatnonzero(table["radius"] == 0)[0])
        assert vm.axis_tortuosity(phase, metric) == pytest.approx(table["tortuosity"][first],
                                                                  rel=1e-12)


def test_fast_marching_runs_below_both_metrics_on_an_open_pore_space(vm):
    if vm.skfmm is None:
        pytest.skip("scikit-fmm is not installed (scripts/deps.sh --with-validation)")
    phase = vm.sphere_pack(32, 0.55, (2.0, 4.0), 4, solid_spheres=True)
    t3, t5 = (vm.axis_tortuosity(phase, m) for m in vm.METRICS)
    fm = vm.fmm_axis_tortuosity(vm.upsample(phase, 2))
    assert not math.isnan(fm)
    assert 1.0 < fm < t5 < t3
    # Upsampled, a straight channel stays straight for the continuum too.
    channel = np.zeros((5, 5, 16), dtype=bool)
    channel[1:4, 1:4, :] = True
    assert vm.fmm_axis_tortuosity(vm.upsample(channel, 2)) == pytest.approx(1.0, abs=1e-6)
