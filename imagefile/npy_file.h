// NumPy `.npy` arrays of integers as input volumes: the header is read and checked before any
// element, a 3-D array of shape (Z, H, W) or a 2-D one of shape (H, W) gives a W x H x Z volume
// whatever its memory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "containers/image.h"
#include "containers/refusal.h"
#include "imagefile/integer_values.h"

namespace tort {

// True when the file starts with the NumPy signature "\x93NUMPY". The name plays no part.
bool LooksLikeNpy(const std::string& path);

// What the header of a `.npy` file says, read before any element.
struct NpyLayout {
  std::int64_t W = 0, H = 0, Z = 1;  // Z is 1 for a 2-D array
  int rank = 0;
  std::int64_t voxels = 0;  // W x H x Z, saturated: a hostile header cannot wrap it
  std::string descr;        // the dtype as NumPy wrote it, for instance "<u2"
  int itemBytes = 1;
  bool isSigned = false;
  bool isBool = false;
  bool bigEndian = false;  // the elements' byte order in the file
  bool fortranOrder = false;
  std::uint64_t dataOffset = 0;  // where the elements start
  // Elements other than unsigned bytes or booleans: their values are converted as those of
  // 32-bit typed files (the range rule applies).
  bool integers = false;
  // The file holds every element the header claims.
  bool dataFits = false;
};

// Parses the header at the start of `head` (the file's first bytes, at least the whole header)
// of a file of `fileBytes` bytes. Accepted: format versions 1 to 3, dtypes bool, int8, uint8,
// int16, uint16, int32, uint32 and int64 in either byte order, C or Fortran order, 2-D or 3-D.
// The one-line refusal (naming `path`) for another dtype or another number of dimensions;
// kUnreadable when no `.npy` header could be read. `layout` is set only when the header is read.
[[nodiscard]] OrRefusal<FileRead> ParseNpyHeader(std::string_view head, std::uint64_t fileBytes,
                                                 const std::string& path, NpyLayout& layout);

// ParseNpyHeader of the file at `path`; kUnreadable when it cannot be read.
[[nodiscard]] OrRefusal<FileRead> ReadNpyLayout(const std::string& path, NpyLayout& layout);

// Reads the elements of an array accepted by ReadNpyLayout into a W x H x Z volume, x fastest.
// Every value is cast to 8 bits, and `outOfRange` tells whether some value was outside 0 to 255
// (booleans and unsigned bytes never are). False at once, before the volume is allocated, when
// the file does not hold the elements or they pass 2^31 - 1; false when they cannot be read.
// With `census`, an array with values outside 0 to 255 is read once more and `census` receives
// every value of it.
[[nodiscard]] bool LoadNpyVolume(const std::string& path, const NpyLayout& layout,
                                 F3DTModel<unsigned char>& volume, bool& outOfRange,
                                 IntegerValues* census = nullptr);

}  // namespace tort
