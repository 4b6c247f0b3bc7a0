// Typed image files: a little-endian header of 32-bit integers (type code, dimensions) followed
// by the raw elements in linear index order. Readers check the header before they allocate.
#pragma once

#include <cstdint>
#include <string>

#include "containers/image.h"
#include "containers/refusal.h"
#include "imagefile/element_blocks.h"

namespace tort {

// Type code of a file (200..203, 300..303), or 0 when it is missing, unreadable or too short.
int GetTypeFastDAtA(const std::string& fn);

// What the header of a typed file claims, read without touching the element block.
struct ImageFileHeader {
  int code = 0;                      // 200..203 or 300..303
  std::int32_t W = 0, H = 0, Z = 1;  // as stored; Z is 1 for a 2-D file
  // W x H x Z when no dimension is negative (0 with a zero dimension), saturated at INT64_MAX
  // so that no header can wrap it; -1 when a dimension is negative.
  std::int64_t elements = -1;
  // The readers would accept it: no negative dimension, at most 2^31-1 elements, and the file
  // is at least as long as header plus elements.
  bool loadable = false;
};

// False when the file cannot be opened or read, its code is not one of the eight above, or it
// is shorter than the 12- or 16-byte header of its code.
[[nodiscard]] bool ReadImageFileHeader(const std::string& fn, ImageFileHeader& header);

// Readers, for unsigned char, int, float and double: true when the container now holds the
// file's image, with the header's dimensions (a zero dimension gives an empty container). A file
// whose code is not that of T, or whose header is implausible (negative dimension, more than
// 2^31-1 elements, or a file shorter than header plus elements), is refused before anything is
// allocated and leaves the container untouched. Bytes after the element block are ignored.
template <typename T>
[[nodiscard]] bool LoadF3DT(const std::string& fn, F3DTModel<T>& R);
template <typename T>
[[nodiscard]] bool LoadF2DT(const std::string& fn, F2DTModel<T>& R);

// Stream readers behind LoadF3DT/LoadF2DT; may throw. The barriers above turn every failure into
// false but std::bad_alloc, which they let through: a run out of memory says so.
template <typename T>
[[nodiscard]] bool LoadF3DT_2(const std::string& fn, F3DTModel<T>& R);
template <typename T>
[[nodiscard]] bool LoadF2DT_2(const std::string& fn, F2DTModel<T>& R);

// An 8-bit (code 200 or 300) or 32-bit integer (201 or 301) file as a volume; a 2-D image
// becomes a one-slice volume. Other codes give the type's refusal line and leave the volume. An
// allocation failure of the volume built from a 2-D image propagates.
[[nodiscard]] OrRefusal<FileRead> LoadFUC_3D(const std::string& fnIN, F3DTModel<unsigned char>& I);
[[nodiscard]] OrRefusal<FileRead> LoadFI_3D(const std::string& fnIN, F3DTModel<int>& I);

// Writers, for unsigned char, int, float and double (codes 200..203, 300..303). SaveF3DT
// refuses an existing target file, as SaveF3DT_1 does, unless the volume has more than
// 2,000,000,000 elements, where it replaces it, as SaveF3DT_2 does; SaveF2DT replaces.
template <typename T>
[[nodiscard]] bool SaveF3DT(F3DTModel<T>& R, const std::string& fn);
template <typename T>
[[nodiscard]] bool SaveF2DT(F2DTModel<T>& R, const std::string& fn);
// Both volume writers write the same bytes: _1 refuses an existing file, _2 replaces it.
[[nodiscard]] bool SaveF3DT_1(F3DTModel<double>& R, const std::string& fn);
[[nodiscard]] bool SaveF3DT_2(F3DTModel<double>& R, const std::string& fn);
[[nodiscard]] bool SaveF2DT_2(F2DTModel<double>& R, const std::string& fn);

// SaveF3DT and SaveF2DT of a W x H (x Z) image of doubles whose elements `blocks` gives, a block
// of at most a megabyte at a time: the same bytes, the same refusal of an existing file.
[[nodiscard]] bool SaveF3DT(int W, int H, int Z, const ElementBlocks& blocks,
                            const std::string& fn);
[[nodiscard]] bool SaveF2DT(int W, int H, const ElementBlocks& blocks, const std::string& fn);

}  // namespace tort
