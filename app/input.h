// Loading the input volumes from files, and refusing the files that cannot be read.
#pragma once

#include <string>

#include "containers/image.h"
#include "measurement/volume_checks.h"

namespace tort {

// Each stage returns false when the input is refused; `refusal` then holds the one console
// message that ends the run. Progress lines ("Trying to open file ...") are printed here.

// Loads `IN` into `v.I` (8-bit files directly, integer files through a staging volume); a file
// that starts like a TIFF, whatever its name, loads as a TIFF stack (pages are z). The size is
// decided from the header or the directories before anything of the volume's size is
// allocated: an oversized typed file sets `v.oversized` and loads nothing (its console lines
// are those of a loaded one), an oversized TIFF is refused here.
bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal);

// The dimensions the second volume must have.
struct VolumeDims {
  int W = 0, H = 0, Z = 0;
};

// Loads the second volume `IN2` into `second`; it must have the dimensions `I`, which are
// compared from its header before anything of its size is allocated.
bool LoadSecondVolume(const std::string& IN2, VolumeDims I, F3DTModel<unsigned char>& second,
                      bool& integerOutOfRange, std::string& refusal);

// True when the header of the typed file at `path` (codes 200, 201, 300, 301) claims more than
// 1000^3 voxels; decided from its 12 or 16 bytes alone, whatever the file's length.
bool HeaderExceedsVoxelLimit(const std::string& path);

}  // namespace tort
