// The census of out-of-range values and the explanation the error stream gives from it.
#include "imagefile/integer_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tort {
namespace {

// The list goes in with one AddAll call in its own order, and that order matters: once the census
// is full, it is the values met first that stay.
IntegerValues CensusOf(const std::vector<std::int64_t>& values) {
  IntegerValues census;
  census.AddAll(values.data(), values.size());
  return census;
}

TEST(IntegerValues, KeepsTheFirstDistinctValuesSortedAndTheRange) {
  const IntegerValues c = CensusOf({65535, 0, 65535, 0, 0, 65535});
  EXPECT_EQ(c.keptCount, 2);
  EXPECT_EQ(c.kept[0], 0);
  EXPECT_EQ(c.kept[1], 65535);
  EXPECT_FALSE(c.more);
  // The distinct values arrive as 9, -4, 3, 100000, 7, 8, 1, 12. The first five fill the census
  // and come out sorted; 8, 1 and 12 merely set the flag, so 1 is missing although it is smaller
  // than four of those kept.
  const IntegerValues many = CensusOf({9, -4, 3, 100000, 3, 7, 8, 1, -4, 12});
  EXPECT_EQ(many.keptCount, IntegerValues::kKept);
  EXPECT_TRUE(many.more);
  EXPECT_EQ(many.min, -4);
  EXPECT_EQ(many.max, 100000);
  EXPECT_EQ(std::vector<std::int64_t>(many.kept, many.kept + many.keptCount),
            (std::vector<std::int64_t>{-4, 3, 7, 9, 100000}));
}

TEST(IntegerValues, ExplanationNamesTheValuesAndTheConversion) {
  struct Case {
    std::vector<std::int64_t> values;
    std::string text;
  };
  const std::string mask =
      "A mask-mode input needs 0 outside the mask, 255 for the mask outside the phase and values "
      "from 1 to 254 for the phase: map the values found to these, in 8 bits.\n";
  const std::string grey =
      "A grey-level image: segment it into the phase (255) and the rest (0) first, for instance "
      "with a threshold, and save it as 8-bit.\n";
  // The number of distinct values picks the advice: one, two, three or four, or more. Five
  // distinct values still fit in the census, yet they already get the grey-level text. In the case
  // with -7, both -7 and 5 arrive after the census is full, so the range has to come from its
  // minimum and maximum, not from the kept values.
  const std::vector<Case> cases = {
      {{0, 65535, 0},
       "The values are not all from 0 to 255: two values, 0 and 65535.\n"
       "A binary image: write the phase as 255 and the rest as 0 in 8 bits, for instance in NumPy "
       "np.where(v == 65535, 255, 0).astype(np.uint8) if 65535 is the phase.\n"},
      {{-1, 1},
       "The values are not all from 0 to 255: two values, -1 and 1.\n"
       "A binary image: write the phase as 255 and the rest as 0 in 8 bits, for instance "
       "in NumPy np.where(v == 1, 255, 0).astype(np.uint8) if 1 is the phase.\n"},
      {{0, 1000, 2000},
       "The values are not all from 0 to 255: three values, 0, 1000 and 2000.\n" + mask},
      {{0, 1, 2, 300},
       "The values are not all from 0 to 255: four values, 0, 1, 2 and 300.\n" + mask},
      {{0, 1, 2, 3, 4096},
       "The values are not all from 0 to 255: more than four values, from 0 "
       "to 4096.\n" +
           grey},
      {{0, 1, 2, 3, 4, 5, -7},
       "The values are not all from 0 to 255: more than four values, from "
       "-7 to 5.\n" +
           grey},
      {{300},
       "The values are not all from 0 to 255: one value, 300.\n"
       "One value alone leaves no phase to measure.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutOfRangeExplanation(CensusOf(c.values)), c.text);
  }
}

}  // namespace
}  // namespace tort
