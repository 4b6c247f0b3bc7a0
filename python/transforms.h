// The distance transforms of the Python module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "containers/voxel_size.h"
#include "distance/metric.h"

namespace tort::python {

// The metric of the name the parameter file takes ("3x3x3", "5x5x5"); ValueError otherwise.
Metric MetricOf(const std::string& metric);

// The voxel size of a `spacing` argument in the array's axis order, as SciPy's `sampling`: one
// positive number for every axis, or one per axis of an array of `dimensions` axes ((dy, dx)
// for a 2-D array, whose one plane takes the smaller edge as its thickness). None: the unit
// cube. TypeError for another type, ValueError for another count or a value that is not a
// positive finite number.
VoxelSize VoxelSizeOf(const pybind11::object& spacing, int dimensions);

void DefineTransforms(pybind11::module_& m);

}  // namespace tort::python
