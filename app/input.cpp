// Input loading and checks: every refusal here becomes an error exit of the driver.
#include "app/input.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>

#include "imagefile/image_file.h"
#include "imagefile/tiff_file.h"
#include "output/console.h"
#include "output/text_format.h"

namespace tort {

namespace {

constexpr std::int64_t kMaxVoxels = 1000LL * 1000 * 1000;

// Only a regular file (or a link to one) is read: a FIFO or a device could block or never end.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string MissingFile(const std::string& path) {
  return Substitute("ERROR FILE: FILE {0} DOES NOT EXIST", {path});
}
std::string UnreadableFile(const std::string& path) {
  return Substitute("ERROR FILE: PROBLEM TO READ FILE '{0}'", {path});
}
std::string OtherDimensions(const std::string& path) {
  return Substitute("ERROR DIMENSIONS: IMAGE ('{0}') HAS NOT THE SAME DIMENSIONS AS I", {path});
}
constexpr const char* kNotIntegers = "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]";
constexpr const char* kTooManyIntensities = "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES";
constexpr const char* kTooBig = "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)";
std::string IntegerConversion(const std::string& path) {
  return Substitute("Conversion integer to unsigned char ('{0}')", {path});
}

// Copies the integer staging volume into `out` and gives the staging memory back at once.
void ConvertIntegers(F3DTModel<int>& staging, F3DTModel<unsigned char>& out, bool& outOfRange) {
  Resize(out, staging.W, staging.H, staging.Z);
  const std::size_t n = staging.Size();
  const int* src = staging.Data;
  unsigned char* dst = out.Data;
  bool bad = false;
  for (std::size_t i = 0; i < n; ++i) {
    const int value = src[i];
    bad |= static_cast<unsigned>(value) > 255u;
    dst[i] = static_cast<unsigned char>(value);
  }
  outOfRange = bad;
  Resize(staging, 1, 1, 1);
}

// A TIFF stack into `out` as a typed file would load: one page is a 2-D input, wider integer
// pages pass the range rule of 32-bit files. With `sameAs` the stack must have its dimensions.
bool LoadTiffInput(const std::string& path, const F3DTModel<unsigned char>* sameAs,
                   F3DTModel<unsigned char>& out, bool& twoD, bool& outOfRange,
                   std::string& refusal) {
  TiffLayout layout;
  switch (ReadTiffLayout(path, layout, refusal)) {
    case TiffStatus::kRefused:
      return false;
    case TiffStatus::kUnreadable:
      refusal = UnreadableFile(path);
      return false;
    case TiffStatus::kOk:
      break;
  }
  // Decided from the directories alone: an oversized stack is never allocated.
  if (layout.voxels > kMaxVoxels) {
    refusal = kTooBig;
    return false;
  }
  if (sameAs != nullptr &&
      (layout.W != sameAs->W || layout.H != sameAs->H || layout.pages != sameAs->Z)) {
    refusal = OtherDimensions(path);
    return false;
  }
  twoD = layout.pages == 1;
  if (layout.integerPages) ConsoleLine(IntegerConversion(path));
  if (!LoadTiffVolume(path, layout, out, outOfRange)) {
    refusal = UnreadableFile(path);
    return false;
  }
  return true;
}

// The console line of a one-intensity image is the one callers know ("MORE THAN 4 INTENSITIES",
// "NOT BINARY"); the error stream says what is wrong.
void SayOneIntensity(const F3DTModel<unsigned char>& volume) {
  ErrorStreamLine(Substitute(
      "ERROR: the image has a single intensity ({0}); it needs two (phase and solid), or three or "
      "four with a mask",
      {FormatInt(volume.Size() > 0 ? volume.Data[0] : 0)}));
}

// Census followed by the mapping that decides mask mode; shared by both volumes.
bool MapDecidingVolume(F3DTModel<unsigned char>& volume, InputVolumes& v, std::string& refusal) {
  const int intensities = CountIntensities(volume);
  if (intensities == 2) {
    MapBinary(volume);
    Resize(v.mask, 1, 1, 1);
    v.mask[0] = 0;
    v.maskMode = false;
  } else if (intensities == 3 || intensities == 4) {
    MapPhaseAndMask(volume, v.mask);
    v.maskMode = true;
  } else {
    if (intensities == 1) SayOneIntensity(volume);
    refusal = kTooManyIntensities;
    return false;
  }
  return true;
}

}  // namespace

bool ExceedsVoxelLimit(int W, int H, int Z) {
  if (W <= 0 || H <= 0 || Z <= 0) return false;
  // W x H < 2^62 fits; the comparison with the quotient avoids the product with Z.
  return std::int64_t(W) * H > kMaxVoxels / Z;
}

bool HeaderExceedsVoxelLimit(const std::string& path) {
  ImageFileHeader h;
  if (!ReadImageFileHeader(path, h)) return false;
  const bool accepted = h.code == 200 || h.code == 201 || h.code == 300 || h.code == 301;
  return accepted && ExceedsVoxelLimit(h.W, h.H, h.Z);
}

int CountIntensities(const F3DTModel<unsigned char>& volume) {
  bool present[256] = {};
  const std::size_t n = volume.Size();
  const unsigned char* data = volume.Data;
  for (std::size_t i = 0; i < n; ++i)
    present[data[i]] = true;
  int count = 0;
  for (bool p : present)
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

bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal) {
  integerOutOfRange = false;
  ConsoleLine(Substitute("Trying to open file {0}", {IN}));
  if (!FileExists(IN)) {
    refusal = MissingFile(IN);
    return false;
  }
  if (LooksLikeTiff(IN)) {
    return LoadTiffInput(IN, nullptr, v.I, v.twoDInput, integerOutOfRange, refusal);
  }
  bool loaded = false;
  try {
    const int code = GetTypeFastDAtA(IN);
    if (code == 200 || code == 201) v.twoDInput = true;
    const bool integers = code == 201 || code == 301;
    if (integers) ConsoleLine(IntegerConversion(IN));
    // Before any load: a header past the limit is refused at "Tests" without being read.
    if (HeaderExceedsVoxelLimit(IN)) {
      v.oversized = true;
      return true;
    }
    if (code == 200 || code == 300) {
      loaded = LoadFUC_3D(IN, v.I);
    } else if (integers) {
      F3DTModel<int> staging;
      if (LoadFI_3D(IN, staging)) {
        ConvertIntegers(staging, v.I, integerOutOfRange);
        loaded = true;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;  // out of memory (exit code 3), not an unreadable file
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) {
    refusal = UnreadableFile(IN);
    return false;
  }
  return true;
}

bool TestInputVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal) {
  ConsoleLine("Tests");
  if (v.oversized) {
    refusal = kTooBig;
    return false;
  }
  F3DTModel<unsigned char>& I = v.I;
  if (I.W == 0 || I.H == 0 || I.Z == 0) {
    refusal = "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO";
    return false;
  }
  if (integerOutOfRange) {
    refusal = kNotIntegers;
    return false;
  }
  if (withSke) {
    if (const int intensities = CountIntensities(I); intensities != 2) {
      if (intensities == 1) SayOneIntensity(I);
      refusal = "ERROR IMAGE: THE IMAGE IS NOT BINARY";
      return false;
    }
    MapBinary(I);
  } else if (!MapDecidingVolume(I, v, refusal)) {
    return false;
  }
  if (ExceedsVoxelLimit(I.W, I.H, I.Z)) {
    refusal = kTooBig;
    return false;
  }
  return true;
}

bool ProvideSecondVolume(const std::string& IN2, bool withSke, InputVolumes& v,
                         bool& integerOutOfRange, std::string& refusal) {
  integerOutOfRange = false;
  const F3DTModel<unsigned char>& I = v.I;
  if (!withSke) {
    Resize(v.second, I.W, I.H, I.Z);
    std::copy(I.Data, I.Data + I.Size(), v.second.Data);
    return true;
  }
  ConsoleLine(Substitute("Trying to open file {0}", {IN2}));
  if (!FileExists(IN2)) {
    refusal = MissingFile(IN2);
    return false;
  }
  if (LooksLikeTiff(IN2)) {
    bool twoD = false;
    return LoadTiffInput(IN2, &I, v.second, twoD, integerOutOfRange, refusal);
  }
  try {
    const int code = GetTypeFastDAtA(IN2);
    // The dimensions are compared from the header, so a file of other dimensions is never
    // loaded: `I` has at most 1000^3 voxels, and so has any volume allocated here.
    ImageFileHeader h;
    const bool hasHeader = ReadImageFileHeader(IN2, h);
    const bool same = hasHeader ? h.W == I.W && h.H == I.H && h.Z == I.Z
                                : v.second.W == I.W && v.second.H == I.H && v.second.Z == I.Z;
    if (code == 200 || code == 300) {
      // The dimension test comes first here: a file of the wrong size is reported as such,
      // also when it is truncated.
      if (!same) {
        refusal = OtherDimensions(IN2);
        return false;
      }
      if (!LoadFUC_3D(IN2, v.second)) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      return true;
    }
    if (code == 201 || code == 301) {
      ConsoleLine(IntegerConversion(IN2));
      // A file the reader would refuse is unreadable before its dimensions are looked at.
      if (!hasHeader || !h.loadable) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      if (!same) {
        refusal = OtherDimensions(IN2);
        return false;
      }
      F3DTModel<int> staging;
      if (!LoadFI_3D(IN2, staging)) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      ConvertIntegers(staging, v.second, integerOutOfRange);
      return true;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  refusal = UnreadableFile(IN2);
  return false;
}

bool TestSecondVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal) {
  ConsoleLine("Tests");
  if (!withSke) return true;
  if (integerOutOfRange) {
    refusal = kNotIntegers;
    return false;
  }
  return MapDecidingVolume(v.second, v, refusal);
}

}  // namespace tort
