// The distance transforms of the Python module.
#pragma once

#include <pybind11/pybind11.h>

namespace tort::python {

void DefineTransforms(pybind11::module_& m);

}  // namespace tort::python
