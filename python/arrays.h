// NumPy arrays as the library's volumes: the axis convention, copies into containers and maps
// handed back without a copy; and the arguments checked as Python objects.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/image.h"
#include "containers/voxel_size.h"

namespace tort::python {

namespace py = pybind11;

// A 2-D array (y, x) or 3-D array (z, y, x), C order: x is the last axis. A 2-D array is the
// grid W x H x 1.
struct Grid {
  int W = 0, H = 0, Z = 0;
  std::vector<py::ssize_t> shape;  // the array's, to give results back in
};

// An integer argument, from any Python integer (or object with __index__), checked here so that
// no binding's signature dump reaches the caller: TypeError naming `name` for another type,
// ValueError "`name` must be `range`, not ..." outside [low, high].
std::int64_t IntegerArgument(const py::object& value, const char* name, std::int64_t low,
                             std::int64_t high, const char* range);
// A str argument; TypeError naming `name` for another type.
std::string TextArgument(const py::object& value, const char* name);

// numpy.asarray(`like`): the array itself, or one made from a sequence.
py::array AsArray(const py::object& like);

// The grid of `a`; ValueError naming `what` unless it is 2-D or 3-D with each axis below 2^31.
Grid GridOf(const py::array& a, const char* what);

// 1 where `a` is non-zero, else 0, as a W x H x Z container (a copy, in any memory order of `a`).
F3DTModel<unsigned char> NonZero(const py::array& a, const Grid& grid);

// `map` as a float64 array of `shape` that owns it: no copy.
py::array_t<double> OwningArray(F3DTModel<double>&& map, const std::vector<py::ssize_t>& shape);

// The voxel's edges from a `spacing=` argument of an array of `axes` axes, as SciPy's `sampling`:
// None gives none; one number is every edge; otherwise one per axis (dz, dy, dx), a 2-D array's
// z edge being its shorter one. A bad value raises ValueError or TypeError.
std::optional<VoxelSize> SpacingOf(const pybind11::object& spacing, std::size_t axes);
}  // namespace tort::python
