// The roles of the intensities in mask mode, said in one line: a label image of 0, 1 and 2 is
// read in mask mode too, and nothing else would tell the user.
#include "app/input_notes.h"

#include <vector>

namespace tort {

namespace {

std::string List(const std::vector<int>& values) {
  std::string s;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) s += k + 1 == values.size() ? " and " : ", ";
    s += std::to_string(values[k]);
  }
  return s;
}

}  // namespace

std::string MaskModeLine(const IntensityCensus& present) {
  std::vector<int> phase;
  int count = 0;
  for (int v = 0; v < 256; ++v) {
    if (!present[std::size_t(v)]) continue;
    ++count;
    if (v != 0 && v != 255) phase.push_back(v);
  }
  if (count != 3 && count != 4) return {};
  std::string line = "Mask mode, from " + std::to_string(count) + " intensities: phase " +
                     List(phase) + "; mask without the phase: ";
  line += present[255] ? "255" : "none (no voxel is 255, so the mask is the phase itself)";
  line += "; outside the mask: ";
  line += present[0] ? "0" : "none (no voxel is 0, so the mask is the whole volume)";
  return line;
}

}  // namespace tort
