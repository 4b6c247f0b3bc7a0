// The elements of an image handed to a writer a block at a time, for an image that is never
// held whole (the result image, spread from its compact form as it is written).
#pragma once

#include <cstdint>
#include <functional>

namespace tort {

// Puts elements [begin, end) of the image, in linear index order (x fastest, then y, then z),
// into out[0 .. end - begin).
using ElementBlocks = std::function<void(std::int64_t begin, std::int64_t end, double* out)>;

}  // namespace tort
