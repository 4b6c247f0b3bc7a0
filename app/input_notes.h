// Lines that tell the user how an input was read, as pure functions of what loading found.
#pragma once

#include <string>

#include "measurement/volume_checks.h"

namespace tort {

// The error-stream line of a volume read in mask mode (three or four intensities): which
// intensity plays which role, for instance "Mask mode, from 3 intensities: phase 128; mask
// without the phase: 255; outside the mask: 0". Empty for any other number of intensities.
std::string MaskModeLine(const IntensityCensus& present);

}  // namespace tort
