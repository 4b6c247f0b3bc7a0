// The extension module of the Python package `tortuosity` (tortuosity/__init__.py re-exports it):
// a thin layer of NumPy arrays and Python names over the library.
#include <pybind11/pybind11.h>

#include "python/measure.h"
#include "python/transforms.h"

PYBIND11_MODULE(_tortuosity, m) {
  // Each docstring opens with the signature that inspect.signature reads, in Python's own form.
  pybind11::options options;
  options.disable_function_signatures();
  m.doc() = R"doc(Tortuosity of one phase of a 3-D image under growing erosion, on NumPy arrays.

Arrays are indexed (z, y, x), the order of a TIFF stack read with tifffile: x is the last axis,
z the first; a 2-D array is (y, x). Coordinates in results are those of the input array, so a
point (x, y, z) is volume[z, y, x].)doc";
  m.attr("__version__") = TORTUOSITY_VERSION;  // the program's --version
  tort::python::DefineMeasure(m);
  tort::python::DefineTransforms(m);
}
