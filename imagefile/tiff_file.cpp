// TIFF reading and writing through libtiff: directory checks before any pixel, page decoding
// by strips or tiles into the 8-bit volume, and 64-bit float pages written strip by strip.
#include "imagefile/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "imagefile/file_io.h"
#include "imagefile/integer_values.h"
#include "output/text_format.h"

namespace tort {
namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Errors libtiff reported on this thread. A decoder that reports one has not filled its strip
// or tile with the image's bytes, whatever its return value says.
thread_local std::uint64_t tiffErrors = 0;

void CountError(const char*, const char*, va_list) {
  ++tiffErrors;
}

// libtiff prints its own errors and warnings to the error stream by default; the program's one
// refusal line must be the only thing the user sees.
TiffPtr OpenQuiet(const std::string& path, const char* mode) {
  static const bool silenced = [] {
    TIFFSetErrorHandler(&CountError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
  return TiffPtr(TIFFOpen(path.c_str(), mode));
}

enum class Sample { kU8, kS8, kU16, kS16, kU32, kS32 };

int SampleBytes(Sample s) {
  switch (s) {
    case Sample::kU8:
    case Sample::kS8:
      return 1;
    case Sample::kU16:
    case Sample::kS16:
      return 2;
    default:
      return 4;
  }
}

// The tags of the current directory that decide whether and how a page loads.
struct PageTags {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t bitsPerSample = 1;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool hasPhotometric = false;
};

bool ReadPageTags(TIFF* tif, PageTags& t) {
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) != 1) return false;
  if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height) != 1) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  t.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) == 1;
  return true;
}

bool IsGrayscale(const PageTags& t) {
  return t.samplesPerPixel == 1 && (!t.hasPhotometric || t.photometric == PHOTOMETRIC_MINISBLACK ||
                                    t.photometric == PHOTOMETRIC_MINISWHITE);
}

bool IsFloatingPoint(const PageTags& t) {
  return t.sampleFormat == SAMPLEFORMAT_IEEEFP || t.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP;
}

// SAMPLEFORMAT_VOID (untyped data) reads as unsigned, as libtiff's own readers take it.
bool IsInteger(const PageTags& t) {
  return t.sampleFormat == SAMPLEFORMAT_UINT || t.sampleFormat == SAMPLEFORMAT_INT ||
         t.sampleFormat == SAMPLEFORMAT_VOID;
}

bool HasAcceptedDepth(const PageTags& t) {
  return t.bitsPerSample == 8 || t.bitsPerSample == 16 || t.bitsPerSample == 32;
}

bool IsAccepted(const PageTags& t) {
  return IsGrayscale(t) && IsInteger(t) && HasAcceptedDepth(t);
}

Sample SampleOf(const PageTags& t) {
  const bool isSigned = t.sampleFormat == SAMPLEFORMAT_INT;
  switch (t.bitsPerSample) {
    case 8:
      return isSigned ? Sample::kS8 : Sample::kU8;
    case 16:
      return isSigned ? Sample::kS16 : Sample::kU16;
    default:
      return isSigned ? Sample::kS32 : Sample::kU32;
  }
}

// The message of a page that cannot be an input page; empty when it can.
std::optional<std::string> PageRefusal(const PageTags& t, const std::string& path, int page) {
  const std::string where = Substitute("(PAGE {0} OF '{1}')", {FormatInt(page), path});
  if (!IsGrayscale(t)) {
    return Substitute(
        "ERROR IMAGE: ONLY GRAYSCALE TIFF PAGES ARE ACCEPTED; SAMPLES PER PIXEL {0}, "
        "PHOTOMETRIC {1} {2}",
        {FormatInt(t.samplesPerPixel), FormatInt(t.photometric), where});
  }
  if (IsFloatingPoint(t)) {
    return Substitute("ERROR IMAGE: FLOATING-POINT TIFF PAGES ARE NOT ACCEPTED {0}", {where});
  }
  if (!IsInteger(t)) {
    return Substitute("ERROR IMAGE: TIFF SAMPLE FORMAT {0} IS NOT ACCEPTED {1}",
                      {FormatInt(t.sampleFormat), where});
  }
  if (!HasAcceptedDepth(t)) {
    return Substitute("ERROR IMAGE: TIFF PAGES MUST HAVE 8, 16 OR 32 BITS PER SAMPLE, NOT {0} {1}",
                      {FormatInt(t.bitsPerSample), where});
  }
  return std::nullopt;
}

std::int64_t SaturatedVoxels(std::uint32_t w, std::uint32_t h, std::int64_t pages) {
  const std::uint64_t wh = std::uint64_t(w) * h;  // at most (2^32 - 1)^2: no wrap
  constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (pages == 0 || wh == 0) return 0;
  if (wh > kMax / std::uint64_t(pages)) return std::numeric_limits<std::int64_t>::max();
  return std::int64_t(wh * std::uint64_t(pages));
}

// The most bytes one stored byte decodes to, for the codecs whose expansion is bounded: none 1,
// PackBits 64 (a 2-byte packet repeats a byte 128 times), Deflate 1032 (a 258-byte match in
// 2 bits), LZW below 4096 (a 9- to 12-bit code names a string of at most 4096 bytes). 0: no
// bound that helps (JPEG, ZSTD, LZMA, WebP, ...).
std::uint64_t MaxExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_LZW:
      return 4096;
    default:
      return 0;
  }
}

// Whether the current page's pixel data can be in the file: every strip or tile the decoder
// reads has bytes, all of them inside the file, and where the codec's expansion is bounded
// they can decode to the page's size. So a directory over a file too small for its pixels is
// refused before the volume is allocated.
bool PageDataFits(TIFF* tif, const PageTags& t, std::uint64_t fileBytes) {
  std::uint64_t needed = 0;
  if (TIFFIsTiled(tif)) {
    needed = TIFFNumberOfTiles(tif);
  } else {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const std::uint64_t rps = std::clamp<std::uint64_t>(rowsPerStrip, 1, t.height);
    needed = (t.height + rps - 1) / rps;
    if (TIFFNumberOfStrips(tif) < needed) return false;
  }
  std::uint64_t stored = 0;
  for (std::uint64_t k = 0; k < needed; ++k) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, std::uint32_t(k));
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, std::uint32_t(k));
    if (bytes == 0 || offset > fileBytes || bytes > fileBytes - offset) return false;
    stored += bytes;  // each at most the file's size: no wrap for any count of striles
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t expansion = MaxExpansion(compression);
  const std::uint64_t pageBytes = std::uint64_t(t.width) * t.height * (t.bitsPerSample / 8);
  return expansion == 0 || stored >= (pageBytes + expansion - 1) / expansion;
}

template <typename T>
void ConvertSamples(const unsigned char* src, std::size_t n, unsigned char* dst, bool& bad,
                    IntegerValues* census) {
  bool out = false;
  for (std::size_t i = 0; i < n; ++i) {
    T value;
    std::memcpy(&value, src + i * sizeof(T), sizeof(T));
    out |= value < 0 || value > 255;
    dst[i] = static_cast<unsigned char>(value);
  }
  bad |= out;
  if (census != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      T value;
      std::memcpy(&value, src + i * sizeof(T), sizeof(T));
      census->Add(static_cast<std::int64_t>(value));
    }
  }
}

template <>
void ConvertSamples<std::uint8_t>(const unsigned char* src, std::size_t n, unsigned char* dst,
                                  bool&, IntegerValues* census) {
  std::memcpy(dst, src, n);
  if (census != nullptr) census->AddAll(src, n);
}

// `n` decoded samples (libtiff has put them in host byte order) into 8-bit values; with
// `census`, every value goes into it too.
void ConvertRow(Sample s, const unsigned char* src, std::size_t n, unsigned char* dst, bool& bad,
                IntegerValues* census) {
  switch (s) {
    case Sample::kU8:
      return ConvertSamples<std::uint8_t>(src, n, dst, bad, census);
    case Sample::kS8:
      return ConvertSamples<std::int8_t>(src, n, dst, bad, census);
    case Sample::kU16:
      return ConvertSamples<std::uint16_t>(src, n, dst, bad, census);
    case Sample::kS16:
      return ConvertSamples<std::int16_t>(src, n, dst, bad, census);
    case Sample::kU32:
      return ConvertSamples<std::uint32_t>(src, n, dst, bad, census);
    case Sample::kS32:
      return ConvertSamples<std::int32_t>(src, n, dst, bad, census);
  }
}

bool DecodeTiledPage(TIFF* tif, Sample s, std::size_t W, std::size_t H, unsigned char* page,
                     bool& bad, IntegerValues* census) {
  std::uint32_t tw = 0, th = 0;
  if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 || tw == 0) return false;
  if (TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1 || th == 0) return false;
  const std::size_t bytes = SampleBytes(s);
  const tmsize_t tileSize = TIFFTileSize(tif);
  if (tileSize <= 0 || std::size_t(tileSize) != std::size_t(tw) * th * bytes) return false;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(tileSize));
  for (std::size_t y0 = 0; y0 < H; y0 += th) {
    for (std::size_t x0 = 0; x0 < W; x0 += tw) {
      const std::uint32_t tile = TIFFComputeTile(tif, std::uint32_t(x0), std::uint32_t(y0), 0, 0);
      if (TIFFReadEncodedTile(tif, tile, buffer.data(), tileSize) != tileSize) return false;
      // Tiles on the right and bottom edges reach past the image; only the inside is kept.
      const std::size_t rows = std::min<std::size_t>(th, H - y0);
      const std::size_t cols = std::min<std::size_t>(tw, W - x0);
      for (std::size_t r = 0; r < rows; ++r) {
        ConvertRow(s, buffer.data() + r * tw * bytes, cols, page + (y0 + r) * W + x0, bad, census);
      }
    }
  }
  return true;
}

bool DecodeStripPage(TIFF* tif, Sample s, std::size_t W, std::size_t H, unsigned char* page,
                     bool& bad, IntegerValues* census) {
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const std::size_t rps = std::clamp<std::size_t>(rowsPerStrip, 1, H);
  const std::size_t bytes = SampleBytes(s);
  const std::size_t strips = (H + rps - 1) / rps;
  if (TIFFNumberOfStrips(tif) < strips) return false;
  // Unsigned bytes decode straight into the volume; wider samples pass through one strip.
  std::vector<unsigned char> buffer;
  if (s != Sample::kU8) buffer.resize(rps * W * bytes);
  for (std::size_t strip = 0; strip < strips; ++strip) {
    const std::size_t y0 = strip * rps;
    const std::size_t rows = std::min(rps, H - y0);
    const auto expected = static_cast<tmsize_t>(rows * W * bytes);
    unsigned char* target = s == Sample::kU8 ? page + y0 * W : buffer.data();
    if (TIFFReadEncodedStrip(tif, std::uint32_t(strip), target, expected) != expected) {
      return false;
    }
    if (s != Sample::kU8) {
      ConvertRow(s, buffer.data(), rows * W, page + y0 * W, bad, census);
    } else if (census != nullptr) {
      census->AddAll(target, rows * W);
    }
  }
  return true;
}

// libdeflate, libtiff's Deflate decoder when it is built with it, stops short of the strip's end
// when the stream holds more than the strip (LIBDEFLATE_INSUFFICIENT_SPACE), and libtiff takes
// that as success: the last bytes are never written. zlib's decoder fills the strip or fails.
void DecodeDeflateWithZlib(TIFF* tif) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
    TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
  }
}

// Decodes every page into `pages`, page p at `pages + p * pageStride` (a stride of 0 decodes
// each page over the last), with the census of the values when `census` is set.
bool DecodePages(const std::string& path, const TiffLayout& layout, unsigned char* pages,
                 std::size_t pageStride, bool& bad, IntegerValues* census) {
  TiffPtr tif = OpenQuiet(path, "r");
  if (!tif) return false;
  const auto W = std::size_t(layout.W), H = std::size_t(layout.H);
  for (std::int64_t p = 0; p < layout.pages; ++p) {
    if (p > 0 && TIFFReadDirectory(tif.get()) != 1) return false;
    DecodeDeflateWithZlib(tif.get());
    const std::uint64_t errorsBefore = tiffErrors;
    PageTags t;
    if (!ReadPageTags(tif.get(), t) || !IsAccepted(t)) return false;
    if (t.width != layout.W || t.height != layout.H) return false;
    unsigned char* page = pages + std::size_t(p) * pageStride;
    const bool decoded = TIFFIsTiled(tif.get())
                             ? DecodeTiledPage(tif.get(), SampleOf(t), W, H, page, bad, census)
                             : DecodeStripPage(tif.get(), SampleOf(t), W, H, page, bad, census);
    if (!decoded || tiffErrors != errorsBefore) return false;
  }
  return true;
}

bool LoadPages(const std::string& path, const TiffLayout& layout, F3DTModel<unsigned char>& volume,
               bool& outOfRange, IntegerValues* census) {
  Resize(volume, int(layout.W), int(layout.H), int(layout.pages));
  const std::size_t pageSize = std::size_t(layout.W) * std::size_t(layout.H);
  bool bad = false;
  if (!DecodePages(path, layout, volume.Data, pageSize, bad, nullptr)) return false;
  outOfRange = bad;
  // Only a refused stack pays for the census: its pages are decoded once more, over one page.
  if (bad && census != nullptr) {
    std::vector<unsigned char> scratch(pageSize);
    bool again = false;
    IntegerValues values;
    if (DecodePages(path, layout, scratch.data(), 0, again, &values)) *census = values;
  }
  return true;
}

// Rows of one strip of a written page: about a megabyte, at least one row.
constexpr std::size_t kStripBytes = std::size_t(1) << 20;

// Past this many pixel bytes a classic TIFF's 32-bit offsets no longer reach the end.
constexpr std::uint64_t kClassicTiffBytes = 4000000000ULL;

bool WriteDoublePages(const ElementBlocks& blocks, int W, int H, int Z, const std::string& path) {
  if (W <= 0 || H <= 0 || Z <= 0) return false;
  const std::uint64_t total = std::uint64_t(W) * std::uint64_t(H) * std::uint64_t(Z) * 8;
  // "l": little-endian whatever the host; libtiff then swaps in the staging buffer, never in
  // the caller's image.
  TiffPtr tif = OpenQuiet(path, total > kClassicTiffBytes ? "w8l" : "wl");
  if (!tif) return false;
  const std::size_t rowBytes = std::size_t(W) * sizeof(double);
  const std::size_t rps = std::clamp<std::size_t>(kStripBytes / rowBytes, 1, std::size_t(H));
  std::vector<double> staging(rps * std::size_t(W));
  for (int z = 0; z < Z; ++z) {
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(W));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(H));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 64);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rps));
    if (Z > 1) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(t, TIFFTAG_PAGENUMBER, std::uint16_t(std::min(z, 65535)),
                   std::uint16_t(std::min(Z, 65535)));
    }
    const std::int64_t page = std::int64_t(z) * W * H;
    for (std::size_t y0 = 0, strip = 0; y0 < std::size_t(H); y0 += rps, ++strip) {
      const std::size_t rows = std::min(rps, std::size_t(H) - y0);
      const std::size_t count = rows * std::size_t(W);
      const std::int64_t first = page + std::int64_t(y0) * W;
      blocks(first, first + std::int64_t(count), staging.data());
      const auto bytes = static_cast<tmsize_t>(count * sizeof(double));
      if (TIFFWriteEncodedStrip(t, std::uint32_t(strip), staging.data(), bytes) != bytes) {
        return false;
      }
    }
    if (TIFFWriteDirectory(t) != 1) return false;
  }
  return true;
}

// The blocks of an image held whole.
ElementBlocks CopiedBlocks(const double* data) {
  return [data](std::int64_t begin, std::int64_t end, double* out) {
    std::copy(data + begin, data + end, out);
  };
}

}  // namespace

bool LooksLikeTiff(const std::string& path) {
  detail::FilePtr f = detail::OpenFile(path, "rb");
  if (!f) return false;
  unsigned char b[4];
  if (std::fread(b, 1, 4, f.get()) != 4) return false;
  const bool little = b[0] == 'I' && b[1] == 'I' && b[3] == 0 && (b[2] == 42 || b[2] == 43);
  const bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return little || big;
}

bool HasTiffName(const std::string& path) {
  auto endsWith = [&path](const std::string& suffix) {
    if (path.size() < suffix.size()) return false;
    return std::equal(
        suffix.begin(), suffix.end(), path.end() - std::ptrdiff_t(suffix.size()),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  return endsWith(".tif") || endsWith(".tiff");
}

OrRefusal<FileRead> ReadTiffLayout(const std::string& path, TiffLayout& layout) {
  std::error_code ec;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
  if (ec) return FileRead::kUnreadable;
  TiffPtr tif = OpenQuiet(path, "r");
  if (!tif) return FileRead::kUnreadable;
  bool dataFits = true;
  TiffLayout found;
  PageTags first;
  int page = 0;
  for (;;) {
    ++page;
    PageTags t;
    if (!ReadPageTags(tif.get(), t)) return FileRead::kUnreadable;
    if (std::optional<std::string> refusal = PageRefusal(t, path, page)) return *refusal;
    if (page == 1) {
      first = t;
    } else if (t.width != first.width || t.height != first.height) {
      return Substitute(
          "ERROR DIMENSIONS: TIFF PAGES OF DIFFERENT SIZES; PAGE {0} IS {1} x {2}, PAGE 1 IS "
          "{3} x {4} ('{5}')",
          {FormatInt(page), FormatInt(std::int64_t(t.width)), FormatInt(std::int64_t(t.height)),
           FormatInt(std::int64_t(first.width)), FormatInt(std::int64_t(first.height)), path});
    }
    found.integerPages = found.integerPages || SampleOf(t) != Sample::kU8;
    dataFits = dataFits && PageDataFits(tif.get(), t, fileBytes);
    // A directory that follows but cannot be read makes the file unreadable, not shorter.
    if (TIFFLastDirectory(tif.get())) break;
    if (TIFFReadDirectory(tif.get()) != 1) return FileRead::kUnreadable;
  }
  found.W = first.width;
  found.H = first.height;
  found.pages = page;
  found.voxels = SaturatedVoxels(first.width, first.height, page);
  found.pixelDataFits = dataFits;
  layout = found;
  return FileRead::kRead;
}

std::optional<TiffCalibrationTags> ReadTiffCalibrationTags(const std::string& path) {
  TiffPtr tif = OpenQuiet(path, "r");
  if (!tif) return std::nullopt;
  TiffCalibrationTags tags;
  float resolution = 0.0f;
  if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &resolution) == 1) tags.xResolution = resolution;
  if (TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &resolution) == 1) tags.yResolution = resolution;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &tags.resolutionUnit);
  const char* description = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 &&
      description != nullptr) {
    tags.description = description;
  }
  // A second directory makes a stack; its tags are not read.
  tags.pages = TIFFLastDirectory(tif.get()) ? 1 : 2;
  return tags;
}

bool LoadTiffVolume(const std::string& path, const TiffLayout& layout,
                    F3DTModel<unsigned char>& volume, bool& outOfRange, IntegerValues* census) {
  if (layout.voxels <= 0 || layout.voxels > std::numeric_limits<int>::max()) return false;
  if (!layout.pixelDataFits) return false;
  try {
    return LoadPages(path, layout, volume, outOfRange, census);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory, not an unreadable file
  } catch (...) {
    return false;
  }
}

bool SaveTiff(const F2DTModel<double>& image, const std::string& path) {
  return SaveTiff(image.W, image.H, 1, CopiedBlocks(image.Data), path);
}

bool SaveTiff(const F3DTModel<double>& volume, const std::string& path) {
  return SaveTiff(volume.W, volume.H, volume.Z, CopiedBlocks(volume.Data), path);
}

bool SaveTiff(int W, int H, int Z, const ElementBlocks& blocks, const std::string& path) {
  try {
    return WriteDoublePages(blocks, W, H, Z, path);
  } catch (...) {
    return false;
  }
}

}  // namespace tort
