// geodesic_distance and chamfer_distance: the library's real transforms on NumPy arrays.
#include "python/transforms.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "python/arrays.h"

namespace tort::python {
namespace {

// Converts Python arguments to the library's types, runs one of two raster distance transforms and
// hands the map back as a NumPy array. Both entry points take the same path: read the text and
// number arguments, work out the grid and metric, ask the library whether it refuses the
// combination, run the raster without the interpreter lock, then scale the result to physical
// lengths. The registration at the end binds both under their Python names with defaults that the
// docstrings repeat.
int Budget(const py::object& iterations) {
  if (iterations.is_none()) return kUntilConverged;
  // The accepted range is exactly that of int, so the narrowing cast cannot lose bits. None has
  // already returned above.
  return static_cast<int>(
      IntegerArgument(iterations, "iterations", INT_MIN, INT_MAX, "an int or None"));
}

// A map counted in the smallest edge, in the spacing's unit: lengths given out are physical.
py::array_t<double> Physical(F3DTModel<double>&& map, const Grid& grid, const VoxelSize& voxel) {
  // With edges 2, 0.5 and 0.5 the map counts in units of 0.5, so a stored 3 leaves as 1.5.
  const double edge = voxel.Smallest();
  // Multiplying by 1 would change no value, so unit voxels skip the pass over the map.
  if (edge != 1.0) {
    for (std::size_t i = 0; i < map.Size(); ++i)
      map.Data[i] *= edge;
  }
  // A named rvalue reference is an lvalue, hence the second move. The shape is that of the input
  // array, so a 2-D input gives a 2-D result.
  return OwningArray(std::move(map), grid.shape);
}

py::array_t<double> GeodesicDistance(const py::object& domainLike, const py::object& sourcesLike,
                                     const py::object& iterations, const py::object& weightsName,
                                     const py::object& metricName, const py::object& spacing) {
  const std::string weights = TextArgument(weightsName, "weights");
  const int budget = Budget(iterations);
  const py::array domain = AsArray(domainLike);
  const py::array sources = AsArray(sourcesLike);
  const Grid domainGrid = GridOf(domain, "domain");
  // The sources' grid, not the domain's, sets the number of axes the spacing must match and the
  // shape of the result.
  const Grid grid = GridOf(sources, "sources");
  // Without a spacing the default voxel size stands in, so the metric is complete before the
  // library judges it.
  const DistanceMetric metric(MetricOf(TextArgument(metricName, "metric")),
                              SpacingOf(spacing, grid.shape.size()).value_or(VoxelSize{}));
  const F3DTModel<unsigned char> I = NonZero(domain, domainGrid);
  const F3DTModel<unsigned char> Start = NonZero(sources, grid);
  // This check needs both volumes, so it follows their conversion. It also reports domain and
  // sources of different grids, which nothing above compares.
  if (std::optional<std::string> refusal =
          GeodesicDistanceRasterRefusal(I, Start, weights, metric)) {
    throw py::value_error(*refusal);
  }
  F3DTModel<double> Dist;
  {
    // Other Python threads may run during the raster. Code in this block must touch no Python
    // object; the lock returns at the closing brace, before the result array is made.
    py::gil_scoped_release release;
    GeodesicDistanceRaster(I, Start, Dist, budget, weights, 1, metric);
  }
  return Physical(std::move(Dist), grid, metric.voxel);
}

py::array_t<double> ChamferDistance(const py::object& sourcesLike, const py::object& iterations,
                                    const py::object& weightsName, const py::object& metricName,
                                    const py::object& spacing) {
  const std::string weights = TextArgument(weightsName, "weights");
  const int budget = Budget(iterations);
  const py::array sources = AsArray(sourcesLike);
  const Grid grid = GridOf(sources, "sources");
  const DistanceMetric metric(MetricOf(TextArgument(metricName, "metric")),
                              SpacingOf(spacing, grid.shape.size()).value_or(VoxelSize{}));
  // Only the weights and metric are judged here, as there is no second grid to compare, so a
  // refusal comes before the volume is converted.
  if (std::optional<std::string> refusal = DistanceRasterRefusal(weights, metric)) {
    throw py::value_error(*refusal);
  }
  const F3DTModel<unsigned char> Start = NonZero(sources, grid);
  F3DTModel<double> Dist;
  {
    // The lock is released for the raster alone: the refusal above raises a Python error and the
    // array below is a Python object, and both need it held.
    py::gil_scoped_release release;
    DistanceRaster(Start, Dist, budget, weights, 1, metric);
  }
  return Physical(std::move(Dist), grid, metric.voxel);
}

}  // namespace

Metric MetricOf(const std::string& metric) {
  // The error text below spells out the accepted names by hand, so a name added to the lookup must
  // be added there too.
  if (std::optional<Metric> m = MetricFromName(metric)) return *m;
  throw py::value_error("metric must be \"3x3x3\" or \"5x5x5\", not \"" + metric + "\"");
}

void DefineTransforms(py::module_& m) {
  using namespace pybind11::literals;
  // Argument names bind by position, so their order must follow the C++ parameters. Generated
  // signatures are off while the module is defined, so the docstring's first line must be kept in
  // step with the names and defaults here.
  m.def(
      "geodesic_distance", &GeodesicDistance, "domain"_a, "sources"_a, "iterations"_a = 10,
      "weights"_a = "Euclidean", "metric"_a = "3x3x3", "spacing"_a = py::none(),
      R"doc(geodesic_distance(domain, sources, iterations=10, weights='Euclidean', metric='3x3x3', spacing=None)
--

Chamfer distance from the sources inside a domain, as a float64 array.

Distances are measured along paths that stay in the non-zero voxels of `domain`, with steps to
the 26 neighbours weighted 1, sqrt 2 and sqrt 3 ("Euclidean") or 1, 41/29 and 50/29
("EuclideanApprox"). The transform repeats forward and backward raster passes until a pass
pair lowers nothing, or `iterations` pairs ran (None: until converged; the measurement uses 10).
The map is the C++ library's GeodesicDistanceRaster, bit for bit.

metric: "3x3x3" (the 26 neighbours above) or "5x5x5": a step to every voxel of the 5 x 5 x 5
  cube whose offset is no multiple of a shorter one, of its Euclidean length, taken only when
  the voxels its segment crosses are in the domain; weights must then be "Euclidean".
spacing: the voxel's edges in the array's axis order, (dz, dy, dx) or (dy, dx), or one number
  for all, as scipy.ndimage's `sampling`; None: 1 on every axis. Lengths are physical, in the
  spacing's unit. On non-cubic voxels both metrics reach as far physically along every axis:
  along axis a round(R * largest edge / edge a) voxels, R = 1 for "3x3x3" and 2 for "5x5x5"
  (at most 8), each step of its physical length; weights must then be "Euclidean". Cubic
  voxels of any size give the unit map times their edge.

domain, sources: 2-D (y, x) or 3-D (z, y, x) arrays of one grid (a 2-D array is the grid of
  shape (1, y, x)), any dtype and memory order; a source or domain voxel is a non-zero one.
Returns an array of the sources' shape: 0 at the sources, outside the domain and where no path
reaches.
Raises ValueError for unknown weights or metric or different grids, with the library's
message, and for a spacing of another length or not positive; TypeError for a spacing that is
not numbers.)doc");
  // Name order and defaults are tied to ChamferDistance and to the first docstring line in the
  // same way. There is no domain, so sources comes first.
  m.def(
      "chamfer_distance", &ChamferDistance, "sources"_a, "iterations"_a = 10,
      "weights"_a = "Euclidean", "metric"_a = "3x3x3", "spacing"_a = py::none(),
      R"doc(chamfer_distance(sources, iterations=10, weights='Euclidean', metric='3x3x3', spacing=None)
--

Chamfer distance from the sources over the whole grid, as a float64 array.

The unobstructed counterpart of geodesic_distance, with the same weights, iterations, metric and
spacing: the C++ library's DistanceRaster, bit for bit (times the smallest edge of `spacing`).

sources: a 2-D (y, x) or 3-D (z, y, x) array, any dtype and memory order; a source is a
  non-zero voxel.
Returns an array of the sources' shape, 0 at the sources (and everywhere without a source).
Raises ValueError for unknown weights or metric, with the library's message, or a bad spacing
(as geodesic_distance).)doc");
}

}  // namespace tort::python
