// The census of an out-of-range input's values and the advice that follows from it.
#include "imagefile/integer_values.h"

#include <algorithm>

namespace tort {

// Builds a sorted census of 64-bit values and words it as a finding followed by advice. Add
// updates the extremes for each value offered, then inserts it in order among at most five
// distinct ones; a further distinct value only sets `more`. OutOfRangeExplanation reads that state
// without changing it, so it belongs after the last Add.
void IntegerValues::Add(std::int64_t value) {
  if (keptCount == 0 && !more) {
    min = max = value;
  } else {
    min = std::min(min, value);
    max = std::max(max, value);
  }
  std::int64_t* end = kept + keptCount;
  std::int64_t* at = std::lower_bound(kept, end, value);
  if (at != end && *at == value) return;
  if (keptCount == kKept) {
    more = true;
    return;
  }
  std::copy_backward(at, end, end + 1);
  *at = value;
  ++keptCount;
}

std::string OutOfRangeExplanation(const IntegerValues& v) {
  const auto text = [](std::int64_t x) { return std::to_string(x); };
  constexpr const char* kCounts[] = {"no", "one value", "two values", "three values",
                                     "four values"};
  std::string found = "The values are not all from 0 to 255: ";
  // Exactly five distinct values leave `more` false with keptCount at 5, which would index past
  // the end of kCounts; the second test sends that case here.
  if (v.more || v.keptCount > 4) {
    found += "more than four values, from " + text(v.min) + " to " + text(v.max);
  } else {
    found += kCounts[v.keptCount];
    for (int k = 0; k < v.keptCount; ++k) {
      // For 0, 7 and 255 the separators give "three values, 0, 7 and 255".
      found += k == 0 ? ", " : (k + 1 == v.keptCount ? " and " : ", ");
      found += text(v.kept[k]);
    }
  }
  found += ".\n";
  std::string advice;
  if (v.more || v.keptCount > 4) {
    advice =
        "A grey-level image: segment it into the phase (255) and the rest (0) first, for "
        "instance with a threshold, and save it as 8-bit.\n";
  } else if (v.keptCount == 2) {
    // `kept` is ascending, so index 1 is the larger of the two: 65535 for 0 and 65535.
    const std::string high = text(v.kept[1]);
    advice =
        "A binary image: write the phase as 255 and the rest as 0 in 8 bits, for instance "
        "in NumPy np.where(v == " +
        high + ", 255, 0).astype(np.uint8) if " + high + " is the phase.\n";
  } else if (v.keptCount >= 3) {
    advice =
        "A mask-mode input needs 0 outside the mask, 255 for the mask outside the phase and "
        "values from 1 to 254 for the phase: map the values found to these, in 8 bits.\n";
  } else {
    advice = "One value alone leaves no phase to measure.\n";
  }
  return found + advice;
}

}  // namespace tort
