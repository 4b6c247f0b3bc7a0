// Tests of the input volumes: census, mapping, size.
#include "measurement/volume_checks.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace tort {

namespace {

// Decides whether a loaded volume can be measured and rewrites it in place as 255 on the phase and
// 0 elsewhere. A count of the distinct values picks the mapping: two give a plain phase, three or
// four a phase with a mask. Without `withSke` the first volume settles this; with it the first
// must be binary and the second settles it, both tests filling the same InputVolumes. A threshold
// has to be applied before these tests, because they overwrite the gray values it compares.
constexpr const char* kTooManyIntensities = "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES";

// The refusal of a one-intensity image is the line callers know ("MORE THAN 4 INTENSITIES",
// "NOT BINARY"); the error stream says what is wrong.
std::string OneIntensity(const F3DTModel<unsigned char>& volume) {
  return "ERROR: the image has a single intensity (" +
         std::to_string(volume.Size() > 0 ? volume.Data[0] : 0) +
         "); it needs two (phase and solid), or three or four with a mask";
}

// A grayscale image is measured by choosing its phase: the line that says how.
std::string GrayscaleHint(int intensities) {
  return "ERROR: the image has " + std::to_string(intensities) +
         " intensities; for a grayscale image, " + std::string(kThresholdKeyHint) +
         " makes the phase the voxels above it";
}

// Census followed by the mapping that decides mask mode; shared by both volumes.
// `input`: the volume is IN, which Threshold applies to.
std::optional<std::string> MapDecidingVolume(F3DTModel<unsigned char>& volume, InputVolumes& v,
                                             bool input) {
  // Taken before the mapping, which overwrites the original values; it stays in `v` even when the
  // volume is refused.
  v.census = IntensitiesPresent(volume);
  int intensities = 0;
  for (const bool p : v.census)
    intensities += p;
  if (intensities == 2) {
    MapBinary(volume);
    Resize(v.mask, 1, 1, 1);
    v.mask[0] = 0;
    v.maskMode = false;
  } else if (intensities == 3 || intensities == 4) {
    MapPhaseAndMask(volume, v.mask);
    v.maskMode = true;
  } else {
    // A census of zero values also ends here, refused without a detail.
    if (intensities == 1) v.refusalDetail = OneIntensity(volume);
    if (intensities > 4 && input) v.refusalDetail = GrayscaleHint(intensities);
    return kTooManyIntensities;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Threshold> ThresholdNamed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  if (text == "otsu") return Threshold{true, 0.0};
  // std::from_chars takes a minus sign but no leading plus, so one is stripped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double level = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  // Stopping short of the end refuses "12abc"; the finite test is needed because from_chars parses
  // "inf" and "nan" as numbers.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(level)) {
    return std::nullopt;
  }
  return Threshold{false, level};
}

int OtsuLevel(const F3DTModel<unsigned char>& volume) {
  std::array<std::int64_t, 256> histogram{};
  const std::size_t n = volume.Size();
  for (std::size_t i = 0; i < n; ++i)
    ++histogram[volume.Data[i]];
  double total = 0.0, sum = 0.0;
  for (int v = 0; v < 256; ++v) {
    total += double(histogram[std::size_t(v)]);
    sum += double(v) * double(histogram[std::size_t(v)]);
  }
  int best = 0;
  double bestVariance = -1.0;
  double below = 0.0, belowSum = 0.0;
  for (int t = 0; t < 255; ++t) {
    below += double(histogram[std::size_t(t)]);
    belowSum += double(t) * double(histogram[std::size_t(t)]);
    const double above = total - below;
    // An empty class has no mean, and its count would be a zero divisor. A volume of one value
    // skips every split and returns 0.
    if (below == 0.0 || above == 0.0) continue;
    const double difference = belowSum / below - (sum - belowSum) / above;
    // The between-class variance times the squared voxel count, a constant factor that leaves the
    // maximum where it is. Three voxels of 10 and one of 50 give 3 * 1 * 40 * 40 = 4800 for each t
    // from 10 to 49; the strict comparison keeps 10.
    const double variance = below * above * difference * difference;
    if (variance > bestVariance) {
      bestVariance = variance;
      best = t;
    }
  }
  return best;
}

void MapAbove(F3DTModel<unsigned char>& volume, double level) {
  const std::size_t n = volume.Size();
  unsigned char* data = volume.Data;
  for (std::size_t i = 0; i < n; ++i)
    data[i] = double(data[i]) > level ? 255 : 0;
}

bool ExceedsVoxelLimit(int W, int H, int Z) {
  // Also keeps a zero Z out of the division below.
  if (W <= 0 || H <= 0 || Z <= 0) return false;
  // W x H < 2^62 fits; the comparison with the quotient avoids the product with Z.
  return std::int64_t(W) * H > kMaxInputVoxels / Z;
}

IntensityCensus IntensitiesPresent(const F3DTModel<unsigned char>& volume) {
  IntensityCensus present{};
  const std::size_t n = volume.Size();
  const unsigned char* data = volume.Data;
  for (std::size_t i = 0; i < n; ++i)
    present[data[i]] = true;
  return present;
}

int CountIntensities(const F3DTModel<unsigned char>& volume) {
  int count = 0;
  for (const bool p : IntensitiesPresent(volume))
    count += p;
  return count;
}

void MapBinary(F3DTModel<unsigned char>& volume) {
  const std::size_t n = volume.Size();
  unsigned char* data = volume.Data;
  for (std::size_t i = 0; i < n; ++i)
    data[i] = data[i] != 0 ? 255 : 0;
}

void MapPhaseAndMask(F3DTModel<unsigned char>& volume, F3DTModel<unsigned char>& mask) {
  Resize(mask, volume.W, volume.H, volume.Z);
  const std::size_t n = volume.Size();
  unsigned char* data = volume.Data;
  unsigned char* m = mask.Data;
  for (std::size_t i = 0; i < n; ++i) {
    // Read once, since the voxel is overwritten below. Values 0, 90, 170, 255 give mask 0, 255,
    // 255, 255 and phase 0, 255, 255, 0: both middle values join the phase.
    const unsigned char value = data[i];
    m[i] = value != 0 ? 255 : 0;
    data[i] = (value != 0 && value != 255) ? 255 : 0;
  }
}

std::optional<std::string> TestInputVolume(InputVolumes& v, bool withSke, bool integerOutOfRange) {
  if (v.oversized) return kTooBigRefusal;
  F3DTModel<unsigned char>& I = v.I;
  if (I.W == 0 || I.H == 0 || I.Z == 0) return "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO";
  if (integerOutOfRange) return kNotIntegersRefusal;
  if (withSke) {
    const int intensities = CountIntensities(I);
    // Exactly two here: the mask, its mode and the census are left for TestSecondVolume to set.
    if (intensities != 2) {
      if (intensities == 1) v.refusalDetail = OneIntensity(I);
      if (intensities > 4) v.refusalDetail = GrayscaleHint(intensities);
      return "ERROR IMAGE: THE IMAGE IS NOT BINARY";
    }
    MapBinary(I);
  } else if (std::optional<std::string> refusal = MapDecidingVolume(I, v, true)) {
    return refusal;
  }
  // Tested last, so a volume that also fails on its intensities is refused for those.
  if (ExceedsVoxelLimit(I.W, I.H, I.Z)) return kTooBigRefusal;
  return std::nullopt;
}

std::optional<std::string> TestSecondVolume(InputVolumes& v, bool withSke, bool integerOutOfRange) {
  // Without `withSke` the second volume is not examined, even when its values were out of range.
  if (!withSke) return std::nullopt;
  if (integerOutOfRange) return kNotIntegersRefusal;
  return MapDecidingVolume(v.second, v, false);
}

}  // namespace tort
