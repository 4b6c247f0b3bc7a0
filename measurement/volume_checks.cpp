// Tests of the input volumes: census, mapping, size.
#include "measurement/volume_checks.h"

#include <optional>
#include <string>

namespace tort {

namespace {

constexpr const char* kTooManyIntensities = "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES";

// The refusal of a one-intensity image is the line callers know ("MORE THAN 4 INTENSITIES",
// "NOT BINARY"); the error stream says what is wrong.
std::string OneIntensity(const F3DTModel<unsigned char>& volume) {
  return "ERROR: the image has a single intensity (" +
         std::to_string(volume.Size() > 0 ? volume.Data[0] : 0) +
         "); it needs two (phase and solid), or three or four with a mask";
}

// Census followed by the mapping that decides mask mode; shared by both volumes.
std::optional<std::string> MapDecidingVolume(F3DTModel<unsigned char>& volume, InputVolumes& v) {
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
    if (intensities == 1) v.refusalDetail = OneIntensity(volume);
    return kTooManyIntensities;
  }
  return std::nullopt;
}

}  // namespace

bool ExceedsVoxelLimit(int W, int H, int Z) {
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
    if (intensities != 2) {
      if (intensities == 1) v.refusalDetail = OneIntensity(I);
      return "ERROR IMAGE: THE IMAGE IS NOT BINARY";
    }
    MapBinary(I);
  } else if (std::optional<std::string> refusal = MapDecidingVolume(I, v)) {
    return refusal;
  }
  if (ExceedsVoxelLimit(I.W, I.H, I.Z)) return kTooBigRefusal;
  return std::nullopt;
}

std::optional<std::string> TestSecondVolume(InputVolumes& v, bool withSke, bool integerOutOfRange) {
  if (!withSke) return std::nullopt;
  if (integerOutOfRange) return kNotIntegersRefusal;
  return MapDecidingVolume(v.second, v);
}

}  // namespace tort
