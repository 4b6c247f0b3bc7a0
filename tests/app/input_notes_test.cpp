// The mask-mode line: every role named from the census, and nothing outside mask mode.
#include "app/input_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tort {
namespace {

// Builds the census from a list of intensities, using each value as the index of its flag. The
// order of the list does not matter and a repeated value just sets the same flag again. The values
// must be valid indices: a negative one would turn into a huge std::size_t.
IntensityCensus CensusOf(const std::vector<int>& values) {
  // The empty braces clear every flag, so an empty list gives a census with nothing present.
  IntensityCensus present{};
  for (int v : values)
    present[std::size_t(v)] = true;
  return present;
}

TEST(InputNotes, MaskModeLineNamesEachIntensitysRole) {
  struct Case {
    std::vector<int> values;
    std::string line;
  };
  // The two fallback texts are independent: {0, 1, 2} lacks only 255, {1, 2, 255} lacks only 0,
  // and {3, 4, 5, 6} lacks both and so needs both.
  const std::string noMaskOnly = "none (no voxel is 255, so the mask is the phase itself)";
  const std::string noOutside = "none (no voxel is 0, so the mask is the whole volume)";
  const std::vector<Case> cases = {
      {{0, 128, 255},
       "Mask mode, from 3 intensities: phase 128; mask without the phase: 255; outside the mask: "
       "0"},
      {{0, 1, 2},
       "Mask mode, from 3 intensities: phase 1 and 2; mask without the phase: " + noMaskOnly +
           "; outside the mask: 0"},
      {{1, 2, 255},
       "Mask mode, from 3 intensities: phase 1 and 2; mask without the phase: 255; outside the "
       "mask: " +
           noOutside},
      {{0, 100, 200, 255},
       "Mask mode, from 4 intensities: phase 100 and 200; mask without the phase: 255; outside "
       "the mask: 0"},
      {{3, 4, 5, 6},
       "Mask mode, from 4 intensities: phase 3, 4, 5 and 6; mask without the phase: " + noMaskOnly +
           "; outside the mask: " + noOutside},
      // Binary, too few or too many: no line.
      {{0, 255}, ""},
      {{0, 7}, ""},
      {{9}, ""},
      {{}, ""},
      {{0, 1, 2, 3, 255}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskModeLine(CensusOf(c.values)), c.line);
  }
}

}  // namespace
}  // namespace tort
