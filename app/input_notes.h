// Lines that tell the user how an input was read, as pure functions of what loading found.
#pragma once

#include <array>
#include <string>

namespace tort {

// Which of the 256 intensities a volume holds (the census that decides the mode).
using IntensityCensus = std::array<bool, 256>;

// The error-stream line of a volume read in mask mode (three or four intensities): which
// intensity plays which role, for instance "Mask mode, from 3 intensities: phase 128; mask
// without the phase: 255; outside the mask: 0". Empty for any other number of intensities.
std::string MaskModeLine(const IntensityCensus& present);

}  // namespace tort
