// The distance transforms of the Python module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "distance/metric.h"

namespace tort::python {

// The metric of the name the parameter file takes ("3x3x3", "5x5x5"); ValueError otherwise.
Metric MetricOf(const std::string& metric);

void DefineTransforms(pybind11::module_& m);

}  // namespace tort::python
