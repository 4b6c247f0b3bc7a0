// Loading the input volumes from files, and refusing the files that cannot be read.
#pragma once

#include <string>

#include "containers/image.h"
#include "measurement/volume_checks.h"

namespace tort {

// Each stage returns false when the input is refused; `refusal` then holds the one console
// message that ends the run. Progress lines ("Trying to open file ...") are printed here.

// Loads `IN` into `v.I` (8-bit files directly, integer files through a staging volume); a file
// that starts like a TIFF, whatever its name, loads as a TIFF stack (pages are z), one that
// starts like a NumPy array as a `.npy` file. The size is decided from the header or the
// directories before anything of the volume's size is allocated: an oversized typed file sets
// `v.oversized` and loads nothing (its console lines are those of a loaded one), an oversized
// TIFF or NumPy array is refused here. `detail`, when given, receives the error-stream lines
// (joined by '\n') that explain a refusal: the format of a file in no accepted one, or, for
// values outside 0 to 255, the values found and how to convert them (the refusal itself comes
// with the tests). Left empty when there is nothing to add.
bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal, std::string* detail = nullptr);

// The dimensions the second volume must have.
struct VolumeDims {
  int W = 0, H = 0, Z = 0;
};

// Loads the second volume `IN2` into `second`; it must have the dimensions `I`, which are
// compared from its header before anything of its size is allocated. The formats and `detail`
// as for LoadInputVolume.
bool LoadSecondVolume(const std::string& IN2, VolumeDims I, F3DTModel<unsigned char>& second,
                      bool& integerOutOfRange, std::string& refusal, std::string* detail = nullptr);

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

// True when the header of the typed file at `path` (codes 200, 201, 300, 301) claims more than
// 1000^3 voxels; decided from its 12 or 16 bytes alone, whatever the file's length.
bool HeaderExceedsVoxelLimit(const std::string& path);

}  // namespace tort
