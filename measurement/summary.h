// The few lines at the end of a run that say what it measured, on the error stream.
#pragma once

#include <string>
#include <vector>

#include "measurement/measure.h"

namespace tort {

// The phase fraction, the points and seed, the tortuosity of radius 0 with its interval beside
// the M-scalar, and the radius from which fewer than half of the points stay connected.
std::vector<std::string> SummaryLines(const Measurement& m, int iterations);

}  // namespace tort
