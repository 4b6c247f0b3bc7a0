// tortuosity.measure: the whole measurement on NumPy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace tort::python {

void DefineMeasure(pybind11::module_& m);

}  // namespace tort::python
