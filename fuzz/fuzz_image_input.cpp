// Fuzzes the input stage: a typed image file, TIFF or NumPy array as IN, its header read as
// `--check` reads it, then loaded and checked as a run does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/input.h"
#include "fuzz/fuzz_support.h"
#include "imagefile/npy_file.h"
#include "imagefile/tiff_file.h"

namespace {

// Stacks the checks accept can hold 1000^3 voxels; a fuzzer's memory limit cannot.
constexpr std::int64_t kMaxFuzzVoxels = std::int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tort::fuzz::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tort::fuzz::WriteScratchFile("in.img", data, size);
  if (tort::LooksLikeTiff(path)) {
    tort::TiffLayout layout;
    if (tort::ReadTiffLayout(path, layout) !=
        tort::OrRefusal<tort::FileRead>(tort::FileRead::kRead))
      return 0;
    if (layout.voxels > kMaxFuzzVoxels) return 0;
  }
  if (tort::LooksLikeNpy(path)) {
    tort::NpyLayout layout;
    if (tort::ReadNpyLayout(path, layout) != tort::OrRefusal<tort::FileRead>(tort::FileRead::kRead))
      return 0;
    if (layout.voxels > kMaxFuzzVoxels) return 0;
  }
  {
    tort::InputHeader header;
    std::string refusal, detail;
    if (!tort::ReadInputHeader(path, header, refusal, detail) && refusal.empty()) {
      __builtin_trap();  // every refusal has its message
    }
  }
  // The first byte also decides the mode of the checks that follow.
  const bool withSke = size > 0 && (data[0] & 1) != 0;
  tort::InputVolumes v;
  bool outOfRange = false;
  std::string refusal;
  if (!tort::LoadInputVolume(path, v, outOfRange, refusal)) {
    if (refusal.empty()) __builtin_trap();  // every refusal has its message
    return 0;
  }
  if (const std::optional<std::string> refused = tort::TestInputVolume(v, withSke, outOfRange)) {
    if (refused->empty()) __builtin_trap();
    return 0;
  }
  // What passed the checks is the phase: 0 and 255 only.
  for (std::size_t i = 0; i < v.I.Size(); ++i) {
    if (v.I.Data[i] != 0 && v.I.Data[i] != 255) __builtin_trap();
  }
  return 0;
}
