// TIFF fixtures written and read back with libtiff.
#include "tests/imagefile/tiff_fixture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tort::test {
namespace {

// Turns pages of integers into TIFF files through libtiff and reads double-valued TIFFs back. For
// each page the writers call SetTags first, then send the strips or tiles, and TIFFWriteDirectory
// closes the page before the next begins. WriteTiff gets its bytes from Block, which lays out
// pixels with PutSample, while WriteTiffWithStriles sends ready-made stored bytes such as those
// EncodedRun returns. Handles live in TiffPtr, so a file is closed even when Check throws halfway.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

template <typename T>
void Put(unsigned char* out, std::int64_t value) {
  // The cast narrows modulo the type's range for integers: 300 as uint8 becomes 44, and -1 as
  // uint16 becomes 65535.
  const T v = static_cast<T>(value);
  // Copied bytewise because `out` need not be aligned for T. The bytes are in the host's order;
  // libtiff swaps them when the file's order differs.
  std::memcpy(out, &v, sizeof(T));
}

// Stores `value` as one sample of the form at `out`; depths without a C type stay zero.
void PutSample(const TiffForm& f, unsigned char* out, std::int64_t value) {
  // A format that is neither INT nor IEEEFP takes the unsigned branches below.
  const bool isSigned = f.sampleFormat == SAMPLEFORMAT_INT;
  if (f.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (f.bits == 32) Put<float>(out, value);
    if (f.bits == 64) Put<double>(out, value);
    return;
  }
  switch (f.bits) {
    case 8:
      return isSigned ? Put<std::int8_t>(out, value) : Put<std::uint8_t>(out, value);
    case 16:
      return isSigned ? Put<std::int16_t>(out, value) : Put<std::uint16_t>(out, value);
    case 32:
      return isSigned ? Put<std::int32_t>(out, value) : Put<std::uint32_t>(out, value);
    case 64:
      return isSigned ? Put<std::int64_t>(out, value) : Put<std::uint64_t>(out, value);
    default:
      return;
  }
}

// Turns a failed libtiff call into an exception, so a broken fixture stops the test instead of
// yielding a half-written file.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("libtiff fixture: ") + what);
}

// Describes one page to libtiff. It must run before the page's first strip or tile, since the
// layout is fixed from these tags, and some tags depend on ones set earlier here.
void SetTags(TIFF* t, const TiffPage& p, const TiffForm& f, std::size_t pageIndex,
             std::size_t pageCount) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samplesPerPixel);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
  // Interleaved samples, the layout Block produces.
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  // The predictor tag belongs to the codec, so libtiff knows it only once the compression has been
  // set.
  if (f.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // Two or four samples are read as grey or RGB plus one alpha; libtiff checks the extra count
  // against the samples per pixel set above.
  if (f.samplesPerPixel == 2 || f.samplesPerPixel == 4) {
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (f.photometric == PHOTOMETRIC_PALETTE) {
    // libtiff expects 2^bits entries per channel, so the depth must already be set. At 8 bits,
    // entry 255 becomes 255 * 257 = 65535, the full 16-bit range, and the ramp is grey because the
    // three channels share it.
    std::vector<std::uint16_t> map(std::size_t(1) << f.bits, 0);
    for (std::size_t i = 0; i < map.size(); ++i)
      map[i] = static_cast<std::uint16_t>(i * 257);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  if (f.tileSize != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tileSize);
    TIFFSetField(t, TIFFTAG_TILELENGTH, f.tileSize);
  } else {
    // Clamped to the page height exactly as in WriteTiff, so both agree on the strip layout.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min(f.rowsPerStrip, p.H));
  }
  if (pageCount > 1) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Variadic arguments are not converted to the expected type, hence the explicit casts of the
    // size_t values.
    TIFFSetField(t, TIFFTAG_PAGENUMBER, std::uint16_t(pageIndex), std::uint16_t(pageCount));
  }
}

// The samples of the block of the page at (x0, y0), `bw` x `bh`, zero outside the page.
std::vector<unsigned char> Block(const TiffPage& p, const TiffForm& f, std::uint32_t x0,
                                 std::uint32_t y0, std::uint32_t bw, std::uint32_t bh) {
  // The minimum of 1 keeps the block from being empty when bits / 8 is 0.
  const std::size_t sampleBytes = std::max<std::size_t>(1, f.bits / 8);
  const std::size_t pixelBytes = sampleBytes * f.samplesPerPixel;
  // Depths below 8 bits pack many pixels into a byte; their blocks stay zero and large enough.
  std::vector<unsigned char> out(std::size_t(bw) * bh * pixelBytes, 0);
  if (f.bits % 8 != 0) return out;
  // Stops at the page edge while the row stride stays `bw`: a 16-wide block at x0 = 16 of a page
  // 20 wide fills columns 0 to 3 and leaves 4 to 15 zero.
  for (std::uint32_t y = 0; y < bh && y0 + y < p.H; ++y) {
    for (std::uint32_t x = 0; x < bw && x0 + x < p.W; ++x) {
      const std::size_t i = std::size_t(y0 + y) * p.W + x0 + x;
      const std::int64_t v = i < p.values.size() ? p.values[i] : 0;
      // Every sample of a pixel gets the same value, alpha included.
      for (std::uint16_t s = 0; s < f.samplesPerPixel; ++s)
        PutSample(f, out.data() + (std::size_t(y) * bw + x) * pixelBytes + s * sampleBytes, v);
    }
  }
  return out;
}

}  // namespace

// Writes a one-row, 8-bit image of `count` pixels, so its single strip holds the whole run, then
// reads that strip back without decoding it.
std::string EncodedRun(const std::string& scratch, std::uint16_t compression, std::size_t count,
                       unsigned char value) {
  {
    // The inner scope closes the file before it is reopened for reading below.
    TiffPtr tif(TIFFOpen(scratch.c_str(), "wl"));
    Check(tif != nullptr, "open the scratch file");
    TiffForm f;
    f.compression = compression;
    f.rowsPerStrip = 1;
    SetTags(tif.get(), TiffPage{std::uint32_t(count), 1, {}}, f, 0, 1);
    std::vector<unsigned char> run(count, value);
    Check(TIFFWriteEncodedStrip(tif.get(), 0, run.data(), tmsize_t(count)) >= 0, "encode");
    Check(TIFFWriteDirectory(tif.get()) == 1, "directory");
  }
  TiffPtr tif(TIFFOpen(scratch.c_str(), "r"));
  Check(tif != nullptr, "reopen the scratch file");
  // The size comes from the directory, as the encoded length is not known beforehand.
  std::string stored(std::size_t(TIFFGetStrileByteCount(tif.get(), 0)), '\0');
  Check(TIFFReadRawStrip(tif.get(), 0, stored.data(), tmsize_t(stored.size())) ==
            tmsize_t(stored.size()),
        "raw strip");
  return stored;
}

// Needs at least one entry in `stored` when there are pages, because of the modulo below.
void WriteTiffWithStriles(const std::string& path, const std::vector<TiffPage>& pages,
                          const TiffForm& form, const std::vector<std::string>& stored) {
  // Classic little-endian like EncodedRun's scratch file; the form's bigTiff and bigEndian are not
  // consulted.
  TiffPtr tif(TIFFOpen(path.c_str(), "wl"));
  Check(tif != nullptr, "open");
  TIFF* t = tif.get();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SetTags(t, pages[i], form, i, pages.size());
    // Counted from the tags just set: a 40 x 20 page in tiles of 16 has 3 * 2 = 6.
    const std::uint32_t striles = form.tileSize != 0 ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const std::string& bytes = stored[i % stored.size()];
    for (std::uint32_t k = 0; k < striles; ++k) {
      void* data = const_cast<char*>(bytes.data());
      const auto size = tmsize_t(bytes.size());
      // Raw writes skip the encoder, so the bytes land as given, and success means the full size
      // was written.
      Check((form.tileSize != 0 ? TIFFWriteRawTile(t, k, data, size)
                                : TIFFWriteRawStrip(t, k, data, size)) == size,
            "raw strile");
    }
    Check(TIFFWriteDirectory(t) == 1, "directory");
  }
}

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages, const TiffForm& form) {
  // Empty `pages` gives empty forms, which the other overload refuses.
  WriteTiff(path, pages, std::vector<TiffForm>(pages.size(), form));
}

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages,
               const std::vector<TiffForm>& forms) {
  // Must come first, since forms[0] is read next.
  Check(!pages.empty() && forms.size() == pages.size(), "one form per page");
  std::string mode = forms[0].bigTiff ? "w8" : "w";
  mode += forms[0].bigEndian ? "b" : "l";
  TiffPtr tif(TIFFOpen(path.c_str(), mode.c_str()));
  Check(tif != nullptr, "open");
  TIFF* t = tif.get();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const TiffPage& p = pages[i];
    const TiffForm& f = forms[i];
    SetTags(t, p, f, i, pages.size());
    if (f.tileSize != 0) {
      for (std::uint32_t y = 0; y < p.H; y += f.tileSize) {
        for (std::uint32_t x = 0; x < p.W; x += f.tileSize) {
          // Edge tiles are written at full size too, padded with zeros by Block.
          std::vector<unsigned char> b = Block(p, f, x, y, f.tileSize, f.tileSize);
          const std::uint32_t tile = TIFFComputeTile(t, x, y, 0, 0);
          Check(TIFFWriteEncodedTile(t, tile, b.data(), tmsize_t(b.size())) >= 0, "tile");
          // Leaves the inner loop after one tile; the same test below leaves the outer one.
          if (!f.pixels) break;
        }
        if (!f.pixels) break;
      }
    } else {
      const std::uint32_t rps = std::min(f.rowsPerStrip, p.H);
      for (std::uint32_t y = 0, strip = 0; y < p.H; y += rps, ++strip) {
        // The last strip may be shorter: 7 rows at 3 per strip give 3, 3 and 1.
        const std::uint32_t rows = std::min(rps, p.H - y);
        std::vector<unsigned char> b = Block(p, f, 0, y, p.W, rows);
        // Block reserves a byte per sample, more than packed bits take. Three 1-bit rows of 10
        // pixels shrink from 30 bytes to 6, two per row.
        if (f.bits % 8 != 0) b.resize(std::size_t(TIFFVStripSize(t, rows)));
        Check(TIFFWriteEncodedStrip(t, strip, b.data(), tmsize_t(b.size())) >= 0, "strip");
        if (!f.pixels) break;
      }
    }
    Check(TIFFWriteDirectory(t) == 1, "directory");
  }
}

// `values` must hold at least W * H * Z entries. With W = 4 and H = 3, page 1 takes entries 12 to
// 23.
std::vector<TiffPage> PagesOf(std::uint32_t W, std::uint32_t H, std::uint32_t Z,
                              const std::vector<std::int64_t>& values) {
  std::vector<TiffPage> pages;
  const std::size_t n = std::size_t(W) * H;
  for (std::uint32_t z = 0; z < Z; ++z) {
    pages.push_back({W, H,
                     std::vector<std::int64_t>(values.begin() + std::ptrdiff_t(z * n),
                                               values.begin() + std::ptrdiff_t((z + 1) * n))});
  }
  return pages;
}

bool ReadDoubleTiff(const std::string& path, DoubleTiff& out) {
  TiffPtr tif(TIFFOpen(path.c_str(), "r"));
  // A failed open leaves `out` untouched; later failures leave it partly filled.
  if (!tif) return false;
  TIFF* t = tif.get();
  out = DoubleTiff{};
  out.bigTiff = TIFFIsBigTIFF(t) != 0;
  // Opening has already read the first directory, so the loop advances only after handling it.
  do {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, format = 0, spp = 0, compression = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies the standard value when a tag is absent from the file.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    out.widths.push_back(w);
    out.heights.push_back(h);
    out.bits.push_back(bits);
    out.sampleFormats.push_back(format);
    out.samplesPerPixel.push_back(spp);
    out.compressions.push_back(compression);
    // Checked after the tags are recorded, so a refused page can still be inspected. It guarantees
    // that a scanline is exactly `w` doubles; the sample format is not tested, only recorded.
    if (bits != 64 || spp != 1 || TIFFIsTiled(t)) return false;
    std::vector<double> row(w);
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, row.data(), y, 0) != 1) return false;
      out.values.insert(out.values.end(), row.begin(), row.end());
    }
  } while (TIFFReadDirectory(t) == 1);
  return true;
}

}  // namespace tort::test
