// TIFF files written and read with libtiff itself, for the tests of the TIFF reader and writer:
// every form the reader accepts, the ones it refuses, and the read-back of written images.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tort::test {

// One page: W x H values, x fastest, each stored as the form's sample type (cast); values past
// the end of `values` are 0, so a page without data needs no buffer of its size.
struct TiffPage {
  std::uint32_t W = 0;
  std::uint32_t H = 0;
  std::vector<std::int64_t> values;
};

// How the pages are stored.
struct TiffForm {
  std::uint16_t bits = 8;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  bool predictor = false;  // horizontal differencing, for LZW and Deflate
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint32_t tileSize = 0;  // tile width and length (a multiple of 16); 0 writes strips
  std::uint32_t rowsPerStrip = 3;
  bool bigTiff = false;
  bool bigEndian = false;
  bool pixels = true;  // false writes only the first strip or tile: directories without data
};

// Writes the pages in the given form; throws std::runtime_error when libtiff refuses.
void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages, const TiffForm& form);
// One form per page; the file's byte order and BigTIFF choice are those of the first.
void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages,
               const std::vector<TiffForm>& forms);

// `count` bytes of `value` as libtiff's `compression` encoder stores them in a strip, through a
// scratch file at `scratch`.
std::string EncodedRun(const std::string& scratch, std::uint16_t compression, std::size_t count,
                       unsigned char value);
// Pages of the dimensions of `pages` in `form` whose every strip or tile is the stored bytes of
// the page, written raw (page i takes stored[i % stored.size()]): the striles then decode to as
// many bytes as those hold, not as many as their layout says.
void WriteTiffWithStriles(const std::string& path, const std::vector<TiffPage>& pages,
                          const TiffForm& form, const std::vector<std::string>& stored);

// The pages of a W x H x Z block of values, z slowest.
std::vector<TiffPage> PagesOf(std::uint32_t W, std::uint32_t H, std::uint32_t Z,
                              const std::vector<std::int64_t>& values);

// A TIFF as libtiff reads it back: the tags of every page and its 64-bit float samples.
struct DoubleTiff {
  bool bigTiff = false;
  std::vector<std::uint32_t> widths, heights;
  std::vector<std::uint16_t> bits, sampleFormats, samplesPerPixel, compressions;
  std::vector<double> values;  // every page in turn, x fastest
};

// False when libtiff cannot open the file or a page is not one-sample 64-bit data.
bool ReadDoubleTiff(const std::string& path, DoubleTiff& out);

}  // namespace tort::test
