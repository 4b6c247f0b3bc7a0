// Decoding a Deflate TIFF stack: LoadTiffVolume, which has zlib decode every strip, against the
// same strips decoded by libtiff's default subcodec (libdeflate where libtiff is built with it).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imagefile/tiff_file.h"

namespace tort {
namespace {

// The stack's file, removed when the program ends.
struct ScratchFile {
  std::string path;
  ~ScratchFile() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

// A side^3 stack of pores (255) and solid (0) in Deflate strips of 16 rows, written once.
const std::string& Stack(int side) {
  static ScratchFile file;
  std::string& path = file.path;
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() /
          ("tortuosity_tiff_bench_" + std::to_string(::getpid()) + ".tif"))
             .string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  std::vector<unsigned char> page(std::size_t(side) * side);
  std::uint64_t s = 0x9e3779b97f4a7c15u;
  for (int z = 0; z < side; ++z) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Runs of 1 to 16 voxels, as the pores and grains of a scan give them.
    for (std::size_t i = 0; i < page.size();) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      const std::size_t run = 1 + (s >> 60);
      const unsigned char v = (s >> 59) & 1 ? 255 : 0;
      for (std::size_t k = 0; k < run && i < page.size(); ++k)
        page[i++] = v;
    }
    for (int y = 0, strip = 0; y < side; y += 16, ++strip)
      TIFFWriteEncodedStrip(t, strip, page.data() + std::size_t(y) * side,
                            tmsize_t(std::min(16, side - y)) * side);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return path;
}

void BM_LoadTiffVolume(benchmark::State& state) {
  const std::string& path = Stack(int(state.range(0)));
  TiffLayout layout;
  if (ReadTiffLayout(path, layout) != OrRefusal<FileRead>(FileRead::kRead)) {
    state.SkipWithError("the stack's layout cannot be read");
    return;
  }
  F3DTModel<unsigned char> volume;
  for (auto _ : state) {
    bool outOfRange = false;
    benchmark::DoNotOptimize(LoadTiffVolume(path, layout, volume, outOfRange));
  }
  state.SetBytesProcessed(state.iterations() * layout.voxels);
}

// Every strip of every page through libtiff's default Deflate subcodec, into one buffer.
void BM_LibtiffDefaultSubcodec(benchmark::State& state) {
  const std::string& path = Stack(int(state.range(0)));
  const std::int64_t side = state.range(0);
  std::vector<unsigned char> volume(std::size_t(side * side * side));
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    std::size_t at = 0;
    do {
      for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(t); ++strip) {
        const tmsize_t n = TIFFReadEncodedStrip(t, strip, volume.data() + at, -1);
        at += std::size_t(n > 0 ? n : 0);
      }
    } while (TIFFReadDirectory(t) == 1);
    TIFFClose(t);
    benchmark::DoNotOptimize(volume.data());
  }
  state.SetBytesProcessed(state.iterations() * side * side * side);
}

BENCHMARK(BM_LoadTiffVolume)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDefaultSubcodec)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tort
