// TIFF files: grayscale integer stacks read as input volumes (pages are z), and 64-bit float
// images and stacks written for the preview and the result. libtiff stays silent throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "containers/image.h"
#include "containers/refusal.h"
#include "imagefile/element_blocks.h"
#include "imagefile/integer_values.h"

namespace tort {

// True when the file starts with a TIFF or BigTIFF signature, in either byte order. The name
// plays no part.
bool LooksLikeTiff(const std::string& path);

// True when the name ends in ".tif" or ".tiff", in any letter case. The content plays no part.
bool HasTiffName(const std::string& path);

// What the directories of a TIFF say, read before any pixel.
struct TiffLayout {
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::int64_t pages = 0;
  std::int64_t voxels = 0;  // W x H x pages, saturated: a hostile header cannot wrap it
  // Some page is not unsigned 8-bit: its values are converted as those of 32-bit typed files.
  bool integerPages = false;
  // Every page's strips or tiles have bytes inside the file, enough for the page where the
  // codec's expansion is bounded (none, PackBits, Deflate, LZW). False: the pixels cannot all
  // decode, and LoadTiffVolume refuses the stack without allocating it.
  bool pixelDataFits = true;
};

// Reads every directory and accepts the stack when each page has one sample per pixel, is
// min-is-black or min-is-white, holds 8-, 16- or 32-bit integers (signed or unsigned) and has
// the size of the first page; otherwise the one-line refusal. kUnreadable means no TIFF could be
// read from the file. No pixel data is read; `layout` is set only when the stack is read.
[[nodiscard]] OrRefusal<FileRead> ReadTiffLayout(const std::string& path, TiffLayout& layout);

// Decodes the pages of a stack accepted by ReadTiffLayout into a W x H x pages volume, any
// compression libtiff reads, strips or tiles. Every value is cast to 8 bits, and `outOfRange`
// tells whether some value was outside 0 to 255 (a signed 8-bit page counts as integers).
// False at once, before the volume is allocated, when the layout's pixel data does not fit.
// False when a page cannot be decoded (a strip or tile that decodes to fewer bytes than it holds
// among them, for every codec) or no longer matches `layout`; the volume's contents are then
// unspecified. std::bad_alloc when the volume cannot be allocated. With `census`, a stack with
// values outside 0 to 255 is decoded once more and `census` receives every value of it.
[[nodiscard]] bool LoadTiffVolume(const std::string& path, const TiffLayout& layout,
                                  F3DTModel<unsigned char>& volume, bool& outOfRange,
                                  IntegerValues* census = nullptr);

// The tags of a TIFF's first page that speak of its calibration, as libtiff gives them.
struct TiffCalibrationTags {
  std::optional<double> xResolution, yResolution;  // pixels per resolution unit
  // 1 none, 2 inch (the TIFF default when the tag is absent), 3 centimetre; others unknown.
  std::uint16_t resolutionUnit = 2;
  std::optional<std::string> description;  // ImageDescription
  std::int64_t pages = 1;                  // 1, or 2 for a stack of two or more
};

// The tags of the TIFF at `path`, or none when it cannot be opened as a TIFF.
std::optional<TiffCalibrationTags> ReadTiffCalibrationTags(const std::string& path);

// 64-bit IEEE floating-point TIFF, uncompressed, one page per z (a 2-D image is one page),
// little-endian; BigTIFF when the pixels alone pass 4,000,000,000 bytes. Replaces an existing
// file. False for an empty image or when the file could not be written completely.
[[nodiscard]] bool SaveTiff(const F2DTModel<double>& image, const std::string& path);
[[nodiscard]] bool SaveTiff(const F3DTModel<double>& volume, const std::string& path);
// The same file for a W x H x Z image whose elements `blocks` gives a strip at a time.
[[nodiscard]] bool SaveTiff(int W, int H, int Z, const ElementBlocks& blocks,
                            const std::string& path);

}  // namespace tort
