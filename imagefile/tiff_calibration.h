// The voxel size a TIFF states: ImageJ's description (unit=, spacing=) and the resolution tags.
// Read from the first page's tags, no pixel; nothing is printed, the caller words the notes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "containers/voxel_size.h"
#include "imagefile/tiff_file.h"

namespace tort {

// The voxel size a file states, or none; `notes` say why a calibration found was not used
// (a bad value, a unit that cannot be converted) or what was assumed (z equal to x).
struct TiffCalibration {
  std::optional<VoxelSize> voxelSize;
  std::string unit;
  std::vector<std::string> notes;
};

// The rules, from the tags alone:
// - ImageJ's description (it starts with "ImageJ=") gives unit= (its escape \u00B5 read as µ;
//   "pixel", "pixels" or none name no unit) and spacing=, the z edge in that unit.
// - XResolution and YResolution are pixels per unit: the edges x and y are their inverses,
//   rounded to 6 significant digits (libtiff holds them as 32-bit floats). With ResolutionUnit
//   none the unit is ImageJ's, and without one there is no calibration (a writer's default, as
//   tifffile's 1/1). With inch or centimetre the unit is "inch" or "cm", or ImageJ's unit when it
//   names another length (nm, µm, um, micron, mm, m), the edges converted into it; 72 pixels per
//   inch in both without an ImageJ description is a display default, not a calibration.
// - Without resolution tags, ImageJ's unit with x = y = 1 (ImageJ's width when it has none).
// - z: spacing= when given; else, for a stack with an ImageJ description, 1 (ImageJ writes no
//   spacing= for a depth of 1); else x (a single page, or a stack that states no depth: noted).
// - A resolution or spacing that is zero, negative, not finite or whose inverse is not finite,
//   or one resolution tag without the other: no calibration, with a note naming it.
TiffCalibration CalibrationOf(const TiffCalibrationTags& tags);

// CalibrationOf the file's tags; none (and no note) for a file that is no readable TIFF.
TiffCalibration ReadTiffCalibration(const std::string& path);

}  // namespace tort
