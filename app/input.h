// Loading the input volumes and refusing the ones the measurement cannot use.
#pragma once

#include <string>

#include "containers/image.h"

namespace tort {

// The volumes as loaded and mapped: 255 on the phase, 0 elsewhere.
struct InputVolumes {
  F3DTModel<unsigned char> I;       // phase volume
  F3DTModel<unsigned char> second;  // the volume whose phase is eroded
  F3DTModel<unsigned char> mask;    // mask mode: 255 on the mask; otherwise 1 x 1 x 1 holding 0
  bool maskMode = false;
  bool twoDInput = false;
  // The header of `IN` claims more than 1000^3 voxels: nothing was loaded, and the "Tests" of
  // the input volume refuse it.
  bool oversized = false;
};

// Each stage returns false when the input is refused; `refusal` then holds the one console
// message that ends the run. Progress lines ("Trying to open file ...", "Tests") are printed here.

// Loads `IN` into `v.I` (8-bit files directly, integer files through a staging volume); a file
// that starts like a TIFF, whatever its name, loads as a TIFF stack (pages are z). The size is
// decided from the header or the directories before anything of the volume's size is
// allocated: an oversized typed file sets `v.oversized` and loads nothing (its console lines
// are those of a loaded one), an oversized TIFF is refused here.
bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal);

// "Tests" of `v.I`: zero dimension, intensity census, mapping (binary or mask mode), size.
bool TestInputVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal);

// Fills `v.second`: loaded from `IN2` when `withSke` is true, a copy of `v.I` otherwise.
bool ProvideSecondVolume(const std::string& IN2, bool withSke, InputVolumes& v,
                         bool& integerOutOfRange, std::string& refusal);

// "Tests" of the second volume; with `withSke` it maps it and decides mask mode.
bool TestSecondVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal);

// More than 1000^3 voxels, the product taken in 64 bits without overflow for any int
// dimensions; a negative dimension is not a size and gives false.
bool ExceedsVoxelLimit(int W, int H, int Z);

// True when the header of the typed file at `path` (codes 200, 201, 300, 301) claims more than
// 1000^3 voxels; decided from its 12 or 16 bytes alone, whatever the file's length.
bool HeaderExceedsVoxelLimit(const std::string& path);

// Presence census: how many distinct values the volume holds (one pass in linear order).
int CountIntensities(const F3DTModel<unsigned char>& volume);

// 255 where the value is non-zero, else 0.
void MapBinary(F3DTModel<unsigned char>& volume);

// Mask mode: the mask is every non-zero voxel; the phase is every voxel neither 0 nor 255.
void MapPhaseAndMask(F3DTModel<unsigned char>& volume, F3DTModel<unsigned char>& mask);

}  // namespace tort
