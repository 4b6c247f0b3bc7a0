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
  // Error-stream lines (joined by '\n') that explain the refusal that follows a load: the values
  // found outside 0 to 255 and how to convert them, or the format of a file in no accepted one.
  // Empty when there is nothing to add.
  std::string refusalDetail;
};

// Each stage returns false when the input is refused; `refusal` then holds the one console
// message that ends the run. Progress lines ("Trying to open file ...", "Tests") are printed here.

// Loads `IN` into `v.I` (8-bit files directly, integer files through a staging volume); a file
// that starts like a TIFF, whatever its name, loads as a TIFF stack (pages are z), one that
// starts like a NumPy array as a `.npy` file. Values outside 0 to 255, and a file in no accepted
// format, put their explanation in `v.refusalDetail`. The size is
// decided from the header or the directories before anything of the volume's size is
// allocated: an oversized typed file sets `v.oversized` and loads nothing (its console lines
// are those of a loaded one), an oversized TIFF is refused here.
bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal);

// "Tests" of `v.I`: zero dimension, intensity census, mapping (binary or mask mode), size.
bool TestInputVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal);

// Fills `v.second`: loaded from `IN2` when `withSke` is true, a copy of `v.I` otherwise; the
// formats and `v.refusalDetail` as for LoadInputVolume.
bool ProvideSecondVolume(const std::string& IN2, bool withSke, InputVolumes& v,
                         bool& integerOutOfRange, std::string& refusal);

// "Tests" of the second volume; with `withSke` it maps it and decides mask mode.
bool TestSecondVolume(InputVolumes& v, bool withSke, bool integerOutOfRange, std::string& refusal);

// What the header of an input file says, read without any element (for `--check`).
struct InputHeader {
  std::string format;  // for instance "a 3-D typed image file of 8-bit integers (code 300)"
  int W = 0, H = 0, Z = 0;
  bool twoD = false;
  // Values wider than 8 bits, converted with the range rule once loaded.
  bool integers = false;
};

// The header of the input at `path`, checked as loading it would check it: false with the
// console message that would end the run in `refusal` (a missing or unreadable file, a TIFF or
// NumPy array refused from its header, a zero dimension, more than 1000^3 voxels) and, for a
// file in no accepted format, the explanation in `detail`.
bool ReadInputHeader(const std::string& path, InputHeader& header, std::string& refusal,
                     std::string& detail);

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
