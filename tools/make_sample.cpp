// make_sample: writes a seeded synthetic porous sample as a typed image file (8-bit, 255 = pore).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "imagefile/image_file.h"
#include "tools/sample_volume.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_sample OUTPUT W H Z [--seed S] [--porosity P] [--radii MIN MAX]\n"
               "                   [--cylinder]\n"
               "  writes a W x H x Z volume of solid spheres (0) in a connected pore phase (255);\n"
               "  Z = 1 writes a 2-D image. --cylinder writes a mask-mode sample instead: the\n"
               "  largest cylinder along z, pores 128 and solid 255 in it, 0 around it.\n");
  return 2;
}

// strtoll clamps a number too large for long long to that type's limits, so an overflow fails the
// range test here. Empty text leaves end at text, and trailing characters as in "12x" leave *end
// nonzero; both are refused. out is written even when the result is false.
bool ParseInt(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string path = argv[1];
  // The product is formed only after all three parses succeed. With each size at most 100000 it
  // stays within 10^15, which a long long holds, so the voxel limit is tested on the true value.
  long long w, h, z;
  if (!ParseInt(argv[2], 1, 100000, w) || !ParseInt(argv[3], 1, 100000, h) ||
      !ParseInt(argv[4], 1, 100000, z) || w * h * z > 1000LL * 1000 * 1000) {
    std::fprintf(stderr, "make_sample: dimensions must be positive, at most 1000^3 voxels\n");
    return 2;
  }
  tort::PorousSampleOptions options;
  bool cylinder = false;
  options.W = int(w);
  options.H = int(h);
  options.Z = int(z);
  for (int i = 5; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long long value;
    if (arg == "--seed" && i + 1 < argc && ParseInt(argv[i + 1], 0, 4294967295LL, value)) {
      options.seed = static_cast<std::uint32_t>(value);
      ++i;
    } else if (arg == "--porosity" && i + 1 < argc) {
      // Text without a number converts to 0.0 and is refused by the range test, whose negated form
      // also refuses NaN.
      options.porosity = std::strtod(argv[++i], nullptr);
      if (!(options.porosity > 0.0 && options.porosity <= 1.0)) return Usage();
    } else if (arg == "--cylinder") {
      cylinder = true;
    } else if (arg == "--radii" && i + 2 < argc && ParseInt(argv[i + 1], 0, 1000, value)) {
      options.min_radius = int(value);
      // The minimum just read is the lower bound of the maximum, so the pair cannot come out
      // reversed.
      if (!ParseInt(argv[i + 2], options.min_radius, 1000, value)) return Usage();
      options.max_radius = int(value);
      i += 2;
    } else {
      return Usage();
    }
  }

  tort::F3DTModel<unsigned char> volume;
  tort::MakePorousSample(options, volume);
  if (cylinder) tort::CutToCylinder(volume);
  std::error_code ec;
  // This overload reports failure through ec instead of throwing. ec is not read: the save below
  // decides the exit status.
  std::filesystem::remove(path, ec);
  bool written;
  if (options.Z == 1) {
    tort::F2DTModel<unsigned char> image;
    tort::Resize(image, options.W, options.H);
    for (std::size_t i = 0; i < image.Size(); ++i)
      image[i] = volume[i];
    written = tort::SaveF2DT(image, path);
  } else {
    written = tort::SaveF3DT(volume, path);
  }
  if (!written) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", path.c_str());
    return 1;
  }
  // In a cylinder sample the solid is 255, so a test for nonzero would count it as pore; only 128
  // is pore there. The divisor is the whole box, including the voxels outside the cylinder.
  std::size_t pores = 0;
  for (std::size_t i = 0; i < volume.Size(); ++i)
    pores += cylinder ? volume[i] == 128 : volume[i] != 0;
  std::printf("%s: %d x %d x %d, pore fraction %.3f (largest connected component)\n", path.c_str(),
              options.W, options.H, options.Z, double(pores) / double(volume.Size()));
  return 0;
}
