"""geodesic_distance and chamfer_distance against a literal NumPy-free oracle of the raster
passes, written here from the method's description: forward and backward passes over the 13
preceding (and mirrored) neighbours, a voxel taking the least of its value and each neighbour's
plus its step weight, repeated until a pass pair lowers nothing or the budget is spent."""
import math

import numpy as np
import pytest

FACE, EDGE, VERTEX = 0, 1, 2
# (dx, dy, dz, step) of the neighbours before a voxel in forward raster order (x fastest).
HALF_MASK = [(0, 0, -1, FACE), (-1, 0, -1, EDGE), (-1, -1, -1, VERTEX), (0, -1, -1, EDGE),
             (1, -1, -1, VERTEX), (1, 0, -1, EDGE), (1, 1, -1, VERTEX), (0, 1, -1, EDGE),
             (-1, 1, -1, VERTEX), (-1, 0, 0, FACE), (-1, -1, 0, EDGE), (0, -1, 0, FACE),
             (1, -1, 0, EDGE)]
UNREACHED_REAL = 1.7976931348623157e308
UNREACHED_INT = 2147473647


def raster(domain, sources, budget, weights, unreached):
    """The map as nested lists [z][y][x] and the pass pairs run; `domain` None: every voxel."""
    Z, H, W = sources.shape
    dist = [[[0 if sources[z, y, x] else unreached for x in range(W)] for y in range(H)]
            for z in range(Z)]
    inside = (lambda z, y, x: True) if domain is None else (lambda z, y, x: bool(domain[z, y, x]))

    def one_pass(sign):
        lowered = False
        zs = range(Z) if sign > 0 else range(Z - 1, -1, -1)
        ys = range(H) if sign > 0 else range(H - 1, -1, -1)
        xs = range(W) if sign > 0 else range(W - 1, -1, -1)
        for z in zs:
            for y in ys:
                for x in xs:
                    if not inside(z, y, x):
                        continue
                    best = dist[z][y][x]
                    for dx, dy, dz, step in HALF_MASK:
                        nx, ny, nz = x + sign * dx, y + sign * dy, z + sign * dz
                        if 0 <= nx < W and 0 <= ny < H and 0 <= nz < Z:
                            candidate = dist[nz][ny][nx] + weights[step]
                            if candidate < best:
                                best = candidate
                    if best < dist[z][y][x]:
                        dist[z][y][x] = best
                        lowered = True
        return lowered

    count = 0
    while True:
        lowered = one_pass(+1)
        lowered = one_pass(-1) or lowered
        count += 1
        if not lowered or (budget is not None and count >= budget):
            break
    return dist, count


def oracle(domain, sources, iterations, weights):
    """The float64 map the transforms must give, in the sources' shape."""
    shape = np.shape(sources)
    sources3 = np.asarray(sources).reshape((-1,) + shape[-2:]) != 0
    domain3 = None if domain is None else np.asarray(domain).reshape(sources3.shape) != 0
    if weights == "Euclidean":
        dist, _ = raster(domain3, sources3, iterations, (1.0, math.sqrt(2.0), math.sqrt(3.0)),
                         UNREACHED_REAL)
        values = [[[0.0 if v == UNREACHED_REAL else v for v in row] for row in plane]
                  for plane in dist]
    else:
        dist, _ = raster(domain3, sources3, iterations, (29, 41, 50), UNREACHED_INT)
        values = [[[0.0 if v in (0, UNREACHED_INT) else v / 29 for v in row] for row in plane]
                  for plane in dist]
    return np.array(values, dtype=np.float64).reshape(shape)


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def porous(rng, shape, solid_fraction):
    return rng.random(shape) >= solid_fraction


def random_sources(rng, shape, count):
    sources = np.zeros(shape, dtype=bool)
    flat = sources.reshape(-1)
    flat[rng.choice(flat.size, size=min(count, flat.size), replace=False)] = True
    return sources


# Shapes: thin and flat grids (a row or plane end must not wrap), 2-D arrays, small volumes.
SHAPES = [(1, 1, 7), (1, 6, 1), (5, 1, 1), (3, 4, 1), (2, 2, 2), (4, 5, 6), (7, 6, 5), (6, 9),
          (1, 8, 8)]


@pytest.mark.parametrize("weights", ["Euclidean", "EuclideanApprox"])
@pytest.mark.parametrize("iterations", [1, 2, 10, None])
def test_transforms_equal_the_oracle_bit_for_bit(tortuosity, weights, iterations):
    rng = np.random.default_rng(2026)
    for shape in SHAPES:
        for trial in range(3):
            domain = porous(rng, shape, 0.35)
            sources = random_sources(rng, shape, 1 + trial)
            geodesic = tortuosity.geodesic_distance(domain, sources, iterations=iterations,
                                                    weights=weights)
            assert same_bits(geodesic, oracle(domain, sources, iterations, weights)), shape
            chamfer = tortuosity.chamfer_distance(sources, iterations=iterations, weights=weights)
            assert same_bits(chamfer, oracle(None, sources, iterations, weights)), shape


def test_a_winding_corridor_needs_more_than_one_pass_pair(tortuosity):
    # Walls with gaps at alternating ends: each turn goes against one of the scan directions,
    # so an iteration budget below convergence leaves voxels unreached (0).
    domain = np.ones((1, 5, 9), dtype=bool)
    for x in range(1, 9, 2):
        domain[0, :, x] = False
        domain[0, 4 if (x // 2) % 2 == 0 else 0, x] = True
    sources = np.zeros_like(domain)
    sources[0, 0, 0] = True
    converged = tortuosity.geodesic_distance(domain, sources, iterations=None)
    one = tortuosity.geodesic_distance(domain, sources, iterations=1)
    assert same_bits(converged, oracle(domain, sources, None, "Euclidean"))
    assert same_bits(one, oracle(domain, sources, 1, "Euclidean"))
    assert not np.array_equal(one, converged)
    assert converged[0, 0, 8] > 0


def test_memory_order_slices_and_dtypes_give_the_contiguous_result(tortuosity):
    rng = np.random.default_rng(7)
    domain = porous(rng, (6, 7, 8), 0.3)
    sources = random_sources(rng, (6, 7, 8), 2)
    expected = tortuosity.geodesic_distance(domain, sources)
    expected_chamfer = tortuosity.chamfer_distance(sources)
    variants = {
        "Fortran order": lambda a: np.asfortranarray(a),
        "every other voxel of a larger array":
            lambda a: np.repeat(np.repeat(a, 2, 1), 2, 2)[:, ::2, ::2],
        "reversed twice": lambda a: a[::-1][::-1],
        "uint8 255": lambda a: a.astype(np.uint8) * 255,
        "uint16 values": lambda a: a.astype(np.uint16) * 300,
        "int32 -1": lambda a: -a.astype(np.int32),
        "float": lambda a: a.astype(np.float64) * 0.5,
        "nested lists": lambda a: a.tolist(),
    }
    for name, make in variants.items():
        assert same_bits(tortuosity.geodesic_distance(make(domain), make(sources)), expected), name
        assert same_bits(tortuosity.chamfer_distance(make(sources)), expected_chamfer), name


def test_inputs_are_not_modified(tortuosity):
    rng = np.random.default_rng(3)
    domain = rng.integers(0, 3, (4, 5, 6)).astype(np.uint8)
    sources = (rng.random((4, 5, 6)) < 0.05).astype(np.uint8) * 7
    before = domain.copy(), sources.copy()
    tortuosity.geodesic_distance(domain, sources, weights="EuclideanApprox")
    tortuosity.chamfer_distance(sources)
    assert np.array_equal(domain, before[0]) and np.array_equal(sources, before[1])


def test_an_unobstructed_domain_gives_the_chamfer_map(tortuosity):
    rng = np.random.default_rng(11)
    sources = random_sources(rng, (9, 8, 7), 3)
    for weights in ("Euclidean", "EuclideanApprox"):
        assert same_bits(
            tortuosity.geodesic_distance(np.ones(sources.shape, bool), sources, weights=weights),
            tortuosity.chamfer_distance(sources, weights=weights))


def test_a_transposed_input_gives_the_transposed_map(tortuosity):
    rng = np.random.default_rng(5)
    domain = porous(rng, (5, 6, 7), 0.3)
    sources = random_sources(rng, (5, 6, 7), 2)
    for axes in [(2, 1, 0), (1, 0, 2), (0, 2, 1)]:
        assert same_bits(
            tortuosity.geodesic_distance(domain.transpose(axes), sources.transpose(axes),
                                         iterations=None),
            np.ascontiguousarray(
                tortuosity.geodesic_distance(domain, sources, iterations=None).transpose(axes)))


def test_a_2d_array_is_the_one_plane_grid(tortuosity):
    rng = np.random.default_rng(9)
    domain = porous(rng, (7, 9), 0.3)
    sources = random_sources(rng, (7, 9), 2)
    flat = tortuosity.geodesic_distance(domain, sources)
    assert flat.shape == (7, 9)
    assert same_bits(flat, tortuosity.geodesic_distance(domain[None], sources[None])[0])
    # A (y, x) domain with (1, y, x) sources is one grid too: the map has the sources' shape.
    assert same_bits(tortuosity.geodesic_distance(domain, sources[None])[0], flat)


def test_empty_grids_give_empty_maps(tortuosity):
    for shape in [(0, 3, 2), (3, 0), (0, 0)]:
        empty = np.zeros(shape, dtype=bool)
        assert tortuosity.chamfer_distance(empty).shape == shape
        assert tortuosity.geodesic_distance(empty, empty).shape == shape


REAL_WEIGHTS = "(choice = Euclidean, EuclideanApprox)"


@pytest.mark.parametrize("weights", ["294150", "euclidean", "", "Euclidean "])
def test_unknown_weights_raise_the_library_message(tortuosity, weights):
    grid = np.ones((2, 3, 4), dtype=bool)
    message = f"ERROR: Choice {weights} does not correspond to any weights {REAL_WEIGHTS}"
    with pytest.raises(ValueError) as geodesic:
        tortuosity.geodesic_distance(grid, grid, weights=weights)
    with pytest.raises(ValueError) as chamfer:
        tortuosity.chamfer_distance(grid, weights=weights)
    assert str(geodesic.value) == message and str(chamfer.value) == message


def test_refused_arrays_raise_value_error(tortuosity):
    grid = np.ones((2, 3, 4), dtype=bool)
    with pytest.raises(ValueError, match="^ERROR: Dimensions of images Start and I are not equal$"):
        tortuosity.geodesic_distance(grid, grid[:, :, :3])
    # The weights are looked at first, as in the library.
    with pytest.raises(ValueError, match="^ERROR: Choice x does not"):
        tortuosity.geodesic_distance(grid, grid[:1], weights="x")
    for shape in [(4,), (1, 2, 3, 4), ()]:
        with pytest.raises(ValueError, match="2-D .* or 3-D"):
            tortuosity.chamfer_distance(np.ones(shape, dtype=bool))
        with pytest.raises(ValueError, match="2-D .* or 3-D"):
            tortuosity.geodesic_distance(np.ones(shape, dtype=bool), np.ones(shape, dtype=bool))


def dijkstra_steps(domain, sources, reach=(2, 2, 2), edges=(1.0, 1.0, 1.0)):
    """Dijkstra's search over the offsets of the box of half-sides `reach` (x, y, z) with no
    common divisor (the 5 x 5 x 5 steps by default), of their lengths with voxel edges `edges`
    (x, y, z) counted in the smallest, a step open when the voxels whose interior its segment
    crosses are in the domain; 0 where unreached."""
    import heapq
    from fractions import Fraction
    from math import gcd

    def crossed(d):
        cells = []
        for c in np.ndindex(*(abs(v) + 1 for v in d)):
            c = tuple(ci if di >= 0 else -ci for ci, di in zip(c, d))
            if c == (0, 0, 0) or c == d:
                continue
            lo, hi = Fraction(0), Fraction(1)
            for ci, di in zip(c, d):
                if di == 0:
                    if ci != 0:
                        lo = hi
                    continue
                a, b = Fraction(2 * ci - 1, 2 * di), Fraction(2 * ci + 1, 2 * di)
                lo, hi = max(lo, min(a, b)), min(hi, max(a, b))
            if lo < hi:
                cells.append(c)
        return cells

    unit = [e / min(edges) for e in edges]
    steps = [(d, math.sqrt((d[0] * unit[0]) ** 2 + (d[1] * unit[1]) ** 2 + (d[2] * unit[2]) ** 2),
              crossed(d))
             for d in np.ndindex(*(2 * r + 1 for r in reach))
             for d in [tuple(v - r for v, r in zip(d, reach))]
             if gcd(gcd(abs(d[0]), abs(d[1])), abs(d[2])) == 1]
    Z, H, W = sources.shape
    best = {}
    heap = []
    for z, y, x in zip(*np.nonzero(sources)):
        best[(x, y, z)] = 0.0
        heap.append((0.0, (x, y, z)))
    heapq.heapify(heap)
    inside = lambda x, y, z: 0 <= x < W and 0 <= y < H and 0 <= z < Z and domain[z, y, x]
    while heap:
        dist, (x, y, z) = heapq.heappop(heap)
        if dist > best[(x, y, z)]:
            continue
        for d, length, cells in steps:
            v = (x + d[0], y + d[1], z + d[2])
            if not inside(*v) or not all(inside(x + c[0], y + c[1], z + c[2]) for c in cells):
                continue
            if dist + length < best.get(v, math.inf):
                best[v] = dist + length
                heapq.heappush(heap, (dist + length, v))
    out = np.zeros(sources.shape)
    for (x, y, z), dist in best.items():
        out[z, y, x] = dist
    return out


def test_the_5x5x5_metric_equals_dijkstra_and_keeps_the_default(tortuosity):
    rng = np.random.default_rng(31)
    for shape in ((5, 6, 7), (1, 9, 8)):
        domain = rng.random(shape) < 0.65
        sources = np.zeros(shape, bool)
        sources[tuple(rng.integers(0, n) for n in shape)] = True
        domain |= sources
        geodesic = tortuosity.geodesic_distance(domain, sources, iterations=None, metric="5x5x5")
        assert same_bits(geodesic, dijkstra_steps(domain, sources))
        chamfer = tortuosity.chamfer_distance(sources, iterations=None, metric="5x5x5")
        assert same_bits(chamfer, dijkstra_steps(np.ones(shape, bool), sources))
        assert same_bits(tortuosity.geodesic_distance(domain, sources, metric="3x3x3"),
                         tortuosity.geodesic_distance(domain, sources))
    with pytest.raises(ValueError, match="metric must be"):
        tortuosity.chamfer_distance(sources, metric="7x7x7")
    with pytest.raises(ValueError, match="metric 5x5x5"):
        tortuosity.geodesic_distance(domain, sources, weights="EuclideanApprox", metric="5x5x5")


def test_spacing_gives_physical_lengths_over_the_steps_of_the_voxel_size(tortuosity):
    rng = np.random.default_rng(32)
    # (dz, dy, dx), the metric, and the box's reach along x, y, z: as far physically on every axis.
    cases = [((0.5, 1, 1), "5x5x5", (2, 2, 4)), ((0.5, 1, 1), "3x3x3", (1, 1, 2)),
             ((1.3, 1, 0.7), "5x5x5", (4, 3, 2)), ((1, 2, 1), "3x3x3", (2, 1, 2))]
    for spacing, metric, reach in cases:
        shape = (6, 5, 7)
        domain = rng.random(shape) < 0.7
        sources = np.zeros(shape, bool)
        sources[tuple(rng.integers(0, n) for n in shape)] = True
        domain |= sources
        edges = spacing[::-1]
        smallest = min(spacing)
        geodesic = tortuosity.geodesic_distance(domain, sources, iterations=None, metric=metric,
                                                spacing=spacing)
        assert same_bits(geodesic, dijkstra_steps(domain, sources, reach, edges) * smallest)
        chamfer = tortuosity.chamfer_distance(sources, iterations=None, metric=metric,
                                              spacing=spacing)
        assert same_bits(chamfer,
                         dijkstra_steps(np.ones(shape, bool), sources, reach, edges) * smallest)


def test_spacing_of_cubic_voxels_scales_the_unit_map_and_lines_have_their_length(tortuosity):
    rng = np.random.default_rng(33)
    domain = rng.random((5, 6, 7)) < 0.7
    sources = np.zeros(domain.shape, bool)
    sources[2, 3, 3] = domain[2, 3, 3] = True
    for metric, weights in (("3x3x3", "EuclideanApprox"), ("5x5x5", "Euclidean")):
        unit = tortuosity.geodesic_distance(domain, sources, weights=weights, metric=metric)
        for spacing in (None, 1, (1, 1, 1), [1.0, 1.0, 1.0], np.ones(3)):
            assert same_bits(tortuosity.geodesic_distance(domain, sources, weights=weights,
                                                          metric=metric, spacing=spacing), unit)
        assert same_bits(tortuosity.geodesic_distance(domain, sources, weights=weights,
                                                      metric=metric, spacing=2.5), unit * 2.5)
    # A straight line along each axis: its voxels' edges, summed.
    line = np.zeros((9, 9, 9), bool)
    line[0, 0, 0] = True
    far = tortuosity.chamfer_distance(line, iterations=None, spacing=(0.5, 2.0, 1.5))
    assert far[8, 0, 0] == pytest.approx(4.0, abs=1e-12)
    assert far[0, 8, 0] == pytest.approx(16.0, abs=1e-12)
    assert far[0, 0, 8] == pytest.approx(12.0, abs=1e-12)
    # A 2-D array takes (dy, dx).
    plane = np.zeros((4, 5), bool)
    plane[0, 0] = True
    flat = tortuosity.chamfer_distance(plane, iterations=None, spacing=(3.0, 1.0))
    assert flat[3, 0] == pytest.approx(9.0, abs=1e-12)
    assert flat[0, 4] == pytest.approx(4.0, abs=1e-12)


def test_a_bad_spacing_is_refused_with_a_sentence(tortuosity):
    sources = np.zeros((3, 3, 3), bool)
    sources[1, 1, 1] = True
    for bad in ((1, 1), (1, 1, 1, 1), (0, 1, 1), (1, -2, 1), (1, math.nan, 1), math.inf):
        with pytest.raises(ValueError, match="spacing must"):
            tortuosity.chamfer_distance(sources, spacing=bad)
    for bad in ("1 1 1", (1, "a", 1), (True, 1, 1)):
        with pytest.raises(TypeError, match="spacing must"):
            tortuosity.geodesic_distance(sources, sources, spacing=bad)
    with pytest.raises(ValueError, match="non-cubic voxels"):
        tortuosity.geodesic_distance(sources, sources, weights="EuclideanApprox",
                                     spacing=(1, 1, 2))
