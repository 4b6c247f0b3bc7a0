// Fuzzes a whole run on tiny volumes: the first bytes choose the keys, the rest is the volume.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/driver.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kTypes[] = {"1D", "Stratified", "other"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tort::fuzz::SilenceConsole();
  return 0;
}

// Input: [type, points, withSke+axis, plane, W, H, Z, then W*H*Z voxel bytes (cycled when short)].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::string& dir = tort::fuzz::ScratchDirectory();
  const int W = 1 + data[4] % 8, H = 1 + data[5] % 8, Z = 1 + data[6] % 4;
  const bool twoD = Z == 1 && (data[6] & 0x80) != 0;
  std::vector<std::uint8_t> file;
  const auto put = [&file](std::int32_t v) {
    for (int k = 0; k < 4; ++k)
      file.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
  };
  put(twoD ? 200 : 300);
  put(W);
  put(H);
  if (!twoD) put(Z);
  const std::size_t voxels = std::size_t(W) * H * Z;
  const std::size_t available = size - 7;
  for (std::size_t i = 0; i < voxels && available > 0; ++i)
    file.push_back(data[7 + i % available]);
  tort::fuzz::WriteScratchFile("in.img", file.data(), file.size());
  const bool withSke = (data[2] & 1) != 0;
  const std::string xml = std::string("<P><IN Value=\"") + dir + "/in.img\"/><IN2 Value=\"" + dir +
                          "/in.img\"/><Type Value=\"" + kTypes[data[0] % 3] +
                          "\"/><nbStartPts Value=\"" + std::to_string(int(data[1] % 12) - 1) +
                          "\"/><withSke Value=\"" + (withSke ? "true" : "false") +
                          "\"/><Axe3D Value=\"" + std::to_string((data[2] >> 1) % 4) +
                          "\"/><Plan3D Value=\"" + std::to_string(int(data[3] % 10) - 1) +
                          "\"/><Seed Value=\"1\"/><Threads Value=\"1\"/><OUTPREV Value=\"" + dir +
                          "/preview.img\"/><Export Value=\"" + dir +
                          "/result.txt\"/><OUT Value=\"" + dir + "/out.img\"/></P>";
  // IN2 is IN: with withSke a second volume of the right size, read again.
  tort::fuzz::WriteScratchFile("fuzzrunPAR.xml", reinterpret_cast<const std::uint8_t*>(xml.data()),
                               xml.size());
  std::string argv0 = dir + "/fuzzrun";
  char* argv[] = {argv0.data(), nullptr};
  const tort::ExitCode code = tort::RunMeasurement(1, argv);
  switch (code) {
    case tort::ExitCode::kCompleted:
    case tort::ExitCode::kRefusedInput:
    case tort::ExitCode::kNotEnoughMemory:
      return 0;
    default:
      __builtin_trap();  // nothing here can fail to be written or clash
  }
}
