// The "Tests" of the input volumes: dimensions, intensity census and the mapping to a phase
// (binary) or to a phase and a mask (mask mode). Every refusal is one message of the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/image.h"

namespace tort {

// The accepted size of an input, in voxels.
inline constexpr std::int64_t kMaxInputVoxels = 1000LL * 1000 * 1000;

// The refusals the tests share with the loading of files.
inline constexpr const char* kNotIntegersRefusal =
    "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]";
inline constexpr const char* kTooBigRefusal = "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)";

// Which of the 256 intensities a volume holds (the census that decides the mode).
using IntensityCensus = std::array<bool, 256>;

// The volumes as mapped: 255 on the phase, 0 elsewhere.
struct InputVolumes {
  F3DTModel<unsigned char> I;       // phase volume
  F3DTModel<unsigned char> second;  // the volume whose phase is eroded
  F3DTModel<unsigned char> mask;    // mask mode: 255 on the mask; otherwise 1 x 1 x 1 holding 0
  bool maskMode = false;
  bool twoDInput = false;
  // The dimensions claim more than kMaxInputVoxels: nothing was loaded, and the tests refuse it.
  bool oversized = false;
  // The intensities of the volume that decided the mode (the second one with `withSke`).
  IntensityCensus census{};
  // What the error stream adds to a refusal, when the refusal's own line would mislead.
  std::string refusalDetail;
};

// The level that turns a grayscale volume into a phase: the voxels above it are the phase.
struct Threshold {
  bool otsu = false;  // the level of Otsu's rule on the volume's histogram
  double level = 0.0;
};

// How the explanation of a grayscale refusal names the threshold: the program's key. The Python
// module puts its argument in its place.
inline constexpr std::string_view kThresholdKeyHint = "the key Threshold (a number, or otsu)";

// "otsu", or a finite decimal number (blanks around it allowed); nothing for any other text.
std::optional<Threshold> ThresholdNamed(std::string_view text);

// Otsu's level of the volume's 256-bin histogram: the t of 0 to 254 that splits the values
// into <= t and > t with the largest variance between the two classes (the first such t).
int OtsuLevel(const F3DTModel<unsigned char>& volume);

// 255 where the value is above `level`, else 0.
void MapAbove(F3DTModel<unsigned char>& volume, double level);

// More than kMaxInputVoxels voxels, the product taken in 64 bits without overflow for any int
// dimensions; a negative dimension is not a size and gives false.
bool ExceedsVoxelLimit(int W, int H, int Z);

// Presence census: which values the volume holds (one pass in linear order).
IntensityCensus IntensitiesPresent(const F3DTModel<unsigned char>& volume);
// How many distinct values it holds.
int CountIntensities(const F3DTModel<unsigned char>& volume);

// 255 where the value is non-zero, else 0.
void MapBinary(F3DTModel<unsigned char>& volume);

// Mask mode: the mask is every non-zero voxel; the phase is every voxel neither 0 nor 255.
void MapPhaseAndMask(F3DTModel<unsigned char>& volume, F3DTModel<unsigned char>& mask);

// Tests of `v.I`: size, zero dimension, values out of range, census, mapping (binary or mask
// mode). The refusal when the volume is refused.
[[nodiscard]] std::optional<std::string> TestInputVolume(InputVolumes& v, bool withSke,
                                                         bool integerOutOfRange);

// Tests of the second volume; with `withSke` it maps it and decides mask mode.
[[nodiscard]] std::optional<std::string> TestSecondVolume(InputVolumes& v, bool withSke,
                                                          bool integerOutOfRange);

}  // namespace tort
