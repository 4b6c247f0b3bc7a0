// Choosing the run's voxel size: the key wins over the file, and the file speaks only when it
// states a calibration.
#include "app/voxel_size_choice.h"

#include <filesystem>
#include <system_error>
#include <variant>

#include "imagefile/tiff_calibration.h"
#include "imagefile/tiff_file.h"
#include "measurement/summary.h"

namespace tort {

OrRefusal<RunVoxelSize> ChooseVoxelSize(const Parameters& p) {
  RunVoxelSize voxel;
  if (p.VoxelSize) {
    OrRefusal<VoxelSize> size = VoxelSizeNamed(*p.VoxelSize);
    if (std::string* refused = std::get_if<std::string>(&size)) return std::move(*refused);
    voxel.size = std::get<VoxelSize>(size);
    if (p.Unit && !p.Unit->empty()) voxel.unit = *p.Unit;
    voxel.source = "key";
    return voxel;
  }
  // Only a regular file is looked at: a FIFO or a device could block.
  std::error_code ec;
  if (p.IN.empty() || !std::filesystem::is_regular_file(p.IN, ec) || !LooksLikeTiff(p.IN)) {
    return voxel;
  }
  TiffCalibration calibration = ReadTiffCalibration(p.IN);
  voxel.notes = std::move(calibration.notes);
  if (calibration.voxelSize) {
    voxel.size = *calibration.voxelSize;
    voxel.unit = calibration.unit;
    voxel.source = "tiff";
  }
  return voxel;
}

std::optional<std::string> VoxelSizeLine(const RunVoxelSize& voxel) {
  if (voxel.source.empty()) return std::nullopt;
  return "Voxel size: " + VoxelSizeText(voxel.size, voxel.unit, voxel.source);
}

}  // namespace tort
