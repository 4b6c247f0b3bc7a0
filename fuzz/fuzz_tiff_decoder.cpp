// Fuzzes the TIFF decoder paths (strips and tiles, every codec libtiff reads): a stack the
// directories accept either fails to decode or decodes every voxel. Decoded twice into a volume
// filled first with 0 and then with 255, it must come out the same both times: a byte the
// decoder never wrote would keep the fill. Whatever its tags, a calibration read from it has
// positive finite edges and a unit, or is none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "imagefile/tiff_calibration.h"
#include "imagefile/tiff_file.h"

namespace {

// A fuzzer's memory limit cannot hold the stacks the checks accept.
constexpr std::int64_t kMaxFuzzVoxels = std::int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tort::fuzz::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tort::fuzz::WriteScratchFile("in.tif", data, size);
  const tort::TiffCalibration calibration = tort::ReadTiffCalibration(path);
  if (calibration.voxelSize) {
    for (const double edge :
         {calibration.voxelSize->x, calibration.voxelSize->y, calibration.voxelSize->z}) {
      if (!std::isfinite(edge) || !(edge > 0.0)) __builtin_trap();
    }
    if (calibration.unit.empty()) __builtin_trap();
  }
  tort::TiffLayout layout;
  const tort::OrRefusal<tort::FileRead> read = tort::ReadTiffLayout(path, layout);
  if (const std::string* refusal = std::get_if<std::string>(&read)) {
    if (refusal->find("ERROR") != 0) __builtin_trap();
    return 0;
  }
  if (std::get<tort::FileRead>(read) != tort::FileRead::kRead) return 0;
  if (layout.voxels <= 0 || layout.voxels > kMaxFuzzVoxels) return 0;
  // Sized beforehand, so the loads keep the buffer and its fill.
  tort::F3DTModel<unsigned char> first;
  tort::F3DTModel<unsigned char> second;
  tort::Resize(first, int(layout.W), int(layout.H), int(layout.pages));
  tort::Resize(second, int(layout.W), int(layout.H), int(layout.pages));
  std::memset(first.Data, 0, first.Size());
  std::memset(second.Data, 255, second.Size());
  bool firstOut = false;
  bool secondOut = false;
  const bool firstLoaded = tort::LoadTiffVolume(path, layout, first, firstOut);
  const bool secondLoaded = tort::LoadTiffVolume(path, layout, second, secondOut);
  if (firstLoaded != secondLoaded) __builtin_trap();
  if (!firstLoaded) return 0;
  if (firstOut != secondOut || first.Size() != second.Size()) __builtin_trap();
  if (std::memcmp(first.Data, second.Data, first.Size()) != 0) __builtin_trap();
  return 0;
}
