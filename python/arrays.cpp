// NumPy arrays as the library's volumes, and the arguments checked before any call.
#include "python/arrays.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tort::python {

std::int64_t IntegerArgument(const py::object& value, const char* name, std::int64_t low,
                             std::int64_t high, const char* range) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  const py::object integer = py::reinterpret_steal<py::object>(index);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow != 0 || v < low || v > high) {
    throw py::value_error(std::string(name) + " must be " + range + ", not " +
                          py::str(integer).cast<std::string>());
  }
  return v;
}

std::string TextArgument(const py::object& value, const char* name) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(name) + " must be a str, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  return value.cast<std::string>();
}

py::array AsArray(const py::object& like) {
  return py::module_::import("numpy").attr("asarray")(like);
}

Grid GridOf(const py::array& a, const char* what) {
  if (a.ndim() != 2 && a.ndim() != 3) {
    throw py::value_error(std::string(what) + " must be a 2-D (y, x) or 3-D (z, y, x) array, not " +
                          std::to_string(a.ndim()) + "-D");
  }
  // The extents are narrowed to int further down, so this has to run first. An axis of length 0
  // passes and gives an empty grid.
  for (py::ssize_t k = 0; k < a.ndim(); ++k) {
    if (a.shape(k) > INT_MAX) {
      throw py::value_error(std::string(what) + " has an axis of more than 2^31 - 1 voxels");
    }
  }
  Grid g;
  // Kept next to W, H and Z because they cannot tell (4, 5) from (1, 4, 5): both give W = 5, H =
  // 4, Z = 1.
  g.shape.assign(a.shape(), a.shape() + a.ndim());
  g.W = static_cast<int>(a.shape(a.ndim() - 1));
  g.H = static_cast<int>(a.shape(a.ndim() - 2));
  g.Z = a.ndim() == 3 ? static_cast<int>(a.shape(0)) : 1;
  return g;
}

F3DTModel<unsigned char> NonZero(const py::array& a, const Grid& grid) {
  // np.not_equal keeps the input's memory order; the cast below makes it C order if needed.
  const py::object nonzero = py::module_::import("numpy").attr("not_equal")(a, 0);
  const auto flags = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(nonzero);
  if (!flags) throw py::error_already_set();
  F3DTModel<unsigned char> out;
  Resize(out, grid.W, grid.H, grid.Z);
  static_assert(sizeof(bool) == 1);
  // The byte count equals the voxel count because both element types are one byte wide. An empty
  // grid is skipped, since its buffer may be null and memcpy does not accept that.
  if (out.Size() > 0) std::memcpy(out.Data, flags.data(), out.Size());
  return out;
}

py::array_t<double> OwningArray(F3DTModel<double>&& map, const std::vector<py::ssize_t>& shape) {
  auto* owned = new F3DTModel<double>(std::move(map));
  // The capsule becomes the array's base object, so the container is deleted when the last array
  // or view referring to it goes.
  const py::capsule free(owned, [](void* p) { delete static_cast<F3DTModel<double>*>(p); });
  // An empty grid has no buffer; NumPy still wants a pointer.
  static double none = 0.0;
  return py::array_t<double>(shape, owned->Data != nullptr ? owned->Data : &none, free);
}

// SciPy's `sampling`: None, one number for every axis, or one per axis of the array (dz, dy, dx;
// dy, dx for a 2-D array), each a positive finite real number (not a bool). As the key VoxelSize
// (x, y, z); a 2-D array's z edge, which no distance crosses, is its shorter edge.
std::optional<VoxelSize> SpacingOf(const py::object& spacing, std::size_t axes) {
  if (spacing.is_none()) return std::nullopt;
  const py::object real = py::module_::import("numbers").attr("Real");
  const auto isReal = [&real](const py::handle& v) {
    return !py::isinstance<py::bool_>(v) && py::isinstance(v, real);
  };
  std::vector<py::object> values;
  if (isReal(spacing)) {
    values.assign(axes, spacing);
  } else if (py::isinstance<py::sequence>(spacing) && !py::isinstance<py::str>(spacing)) {
    // Each item borrowed at once: a NumPy array hands out new scalars, freed with the iterator.
    for (const py::handle v : py::iter(spacing))
      values.push_back(py::reinterpret_borrow<py::object>(v));
  } else {
    throw py::type_error(
        "spacing must be a number or a sequence of numbers, not " +
        py::str(py::type::handle_of(spacing).attr("__name__")).cast<std::string>());
  }
  const std::string which = axes == 2 ? "(dy, dx)" : "(dz, dy, dx)";
  const std::string what = "spacing must be " + std::to_string(axes) + " positive finite numbers " +
                           which + ", one per array axis, not " +
                           py::repr(spacing).cast<std::string>();
  if (values.size() != axes) throw py::value_error(what);
  std::vector<double> edges;
  for (const py::object& v : values) {
    if (!isReal(v)) throw py::type_error(what);
    const double edge = PyFloat_AsDouble(v.ptr());
    if (edge == -1.0 && PyErr_Occurred() != nullptr) PyErr_Clear();
    if (!std::isfinite(edge) || !(edge > 0.0)) throw py::value_error(what);
    edges.push_back(edge);
  }
  if (axes == 2) return VoxelSize{edges[1], edges[0], std::min(edges[0], edges[1])};
  return VoxelSize{edges[2], edges[1], edges[0]};
}

}  // namespace tort::python
