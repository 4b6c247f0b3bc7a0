// Input loading: every refusal here becomes an error exit of the driver.
#include "app/input.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <variant>

#include "containers/refusal.h"
#include "imagefile/file_signature.h"
#include "imagefile/image_file.h"
#include "imagefile/integer_values.h"
#include "imagefile/npy_file.h"
#include "imagefile/tiff_file.h"
#include "output/console.h"
#include "output/text_format.h"

namespace tort {

namespace {

// Only a regular file (or a link to one) is read: a FIFO or a device could block or never end.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string MissingFile(const std::string& path) {
  return Substitute("ERROR FILE: FILE {0} DOES NOT EXIST", {path});
}
std::string UnreadableFile(const std::string& path) {
  return Substitute("ERROR FILE: PROBLEM TO READ FILE '{0}'", {path});
}
std::string OtherDimensions(const std::string& path) {
  return Substitute("ERROR DIMENSIONS: IMAGE ('{0}') HAS NOT THE SAME DIMENSIONS AS I", {path});
}
std::string IntegerConversion(const std::string& path) {
  return Substitute("Conversion integer to unsigned char ('{0}')", {path});
}
constexpr const char* kAcceptedFormats =
    "Accepted formats: typed image files (codes 200, 201, 300, 301: 8-bit or 32-bit integers, "
    "2-D or 3-D), grayscale TIFF of 8-, 16- or 32-bit integers (one page a slice), and NumPy "
    ".npy arrays of bool or integers up to 64 bits, 2-D or 3-D.";

// The error-stream lines after a refusal of values outside 0 to 255, without the last line end.
std::string OutOfRangeDetail(const IntegerValues& values) {
  std::string detail = OutOfRangeExplanation(values);
  if (!detail.empty() && detail.back() == '\n') detail.pop_back();
  return detail;
}

// Copies the integer staging volume into `out` and gives the staging memory back at once; values
// outside 0 to 255 put what was found and how to convert it in `detail`.
void ConvertIntegers(F3DTModel<int>& staging, F3DTModel<unsigned char>& out, bool& outOfRange,
                     std::string& detail) {
  Resize(out, staging.W, staging.H, staging.Z);
  const std::size_t n = staging.Size();
  const int* src = staging.Data;
  unsigned char* dst = out.Data;
  bool bad = false;
  for (std::size_t i = 0; i < n; ++i) {
    const int value = src[i];
    bad |= static_cast<unsigned>(value) > 255u;
    dst[i] = static_cast<unsigned char>(value);
  }
  outOfRange = bad;
  // Only a refused volume pays for the census, a second pass over the staging volume.
  if (bad) {
    IntegerValues values;
    values.AddAll(staging.Data, n);
    detail = OutOfRangeDetail(values);
  }
  Resize(staging, 1, 1, 1);
}

// The error-stream lines after the refusal of a file in no accepted format: the format its
// signature shows, when known, and the accepted ones.
std::string NotAcceptedDetail(const std::string& path) {
  const std::string found = KnownFormatOfFile(path);
  std::string detail =
      found.empty()
          ? Substitute(
                "'{0}' is in no accepted format, and its first bytes match no format known "
                "here.",
                {path})
          : Substitute("'{0}' is {1}, which is not an accepted format.", {path, found});
  return detail + "\n" + kAcceptedFormats;
}

bool IsAcceptedTypedCode(int code) {
  return code == 200 || code == 201 || code == 300 || code == 301;
}

// Whether a stack's layout was read; a file the reader could not make sense of is unreadable.
bool LayoutRead(const OrRefusal<FileRead>& read, const std::string& path, std::string& refusal) {
  if (const std::string* line = std::get_if<std::string>(&read)) {
    refusal = *line;
    return false;
  }
  if (std::get<FileRead>(read) == FileRead::kRead) return true;
  refusal = UnreadableFile(path);
  return false;
}

// Whether a typed file was read as a volume; the reader's refusal of its type goes to the console.
bool VolumeRead(const OrRefusal<FileRead>& read) {
  if (const std::string* line = std::get_if<std::string>(&read)) {
    ConsoleLine(*line);
    return false;
  }
  return std::get<FileRead>(read) == FileRead::kRead;
}

// What the stacks whose layout is read before their voxels (TIFF pages, NumPy arrays) share:
// the size and the dimensions decided from the layout alone, so an oversized or mismatched stack
// is never allocated; the conversion line of integers; the load, and what explains values out of
// range. `load(census)` decodes the voxels into the volume.
template <typename Load>
bool LoadStack(const std::string& path, const VolumeDims* sameAs, std::int64_t voxels,
               std::int64_t W, std::int64_t H, std::int64_t Z, bool integers, const Load& load,
               const bool& outOfRange, std::string& detail, std::string& refusal) {
  if (voxels > kMaxInputVoxels) {
    refusal = kTooBigRefusal;
    return false;
  }
  if (sameAs != nullptr && (W != sameAs->W || H != sameAs->H || Z != sameAs->Z)) {
    refusal = OtherDimensions(path);
    return false;
  }
  if (integers) ConsoleLine(IntegerConversion(path));
  IntegerValues values;
  if (!load(values)) {
    refusal = UnreadableFile(path);
    return false;
  }
  if (outOfRange) detail = OutOfRangeDetail(values);
  return true;
}

// A NumPy array into `out` as a typed file would load, with the checks of a TIFF stack.
bool LoadNpyInput(const std::string& path, const VolumeDims* sameAs, F3DTModel<unsigned char>& out,
                  bool& twoD, bool& outOfRange, std::string& detail, std::string& refusal) {
  NpyLayout layout;
  if (!LayoutRead(ReadNpyLayout(path, layout), path, refusal)) return false;
  twoD = layout.rank == 2;
  return LoadStack(
      path, sameAs, layout.voxels, layout.W, layout.H, layout.Z, layout.integers,
      [&](IntegerValues& values) { return LoadNpyVolume(path, layout, out, outOfRange, &values); },
      outOfRange, detail, refusal);
}

// A TIFF stack into `out` as a typed file would load: one page is a 2-D input, wider integer
// pages pass the range rule of 32-bit files. With `sameAs` the stack must have its dimensions.
bool LoadTiffInput(const std::string& path, const VolumeDims* sameAs, F3DTModel<unsigned char>& out,
                   bool& twoD, bool& outOfRange, std::string& detail, std::string& refusal) {
  TiffLayout layout;
  if (!LayoutRead(ReadTiffLayout(path, layout), path, refusal)) return false;
  twoD = layout.pages == 1;
  return LoadStack(
      path, sameAs, layout.voxels, layout.W, layout.H, layout.pages, layout.integerPages,
      [&](IntegerValues& values) { return LoadTiffVolume(path, layout, out, outOfRange, &values); },
      outOfRange, detail, refusal);
}

}  // namespace

bool HeaderExceedsVoxelLimit(const std::string& path) {
  ImageFileHeader h;
  if (!ReadImageFileHeader(path, h)) return false;
  const bool accepted = h.code == 200 || h.code == 201 || h.code == 300 || h.code == 301;
  return accepted && ExceedsVoxelLimit(h.W, h.H, h.Z);
}

bool ReadInputHeader(const std::string& path, InputHeader& header, std::string& refusal,
                     std::string& detail) {
  if (!FileExists(path)) {
    refusal = MissingFile(path);
    return false;
  }
  InputHeader h;
  std::int64_t W = 0, H = 0, Z = 0;
  if (LooksLikeTiff(path)) {
    TiffLayout layout;
    if (!LayoutRead(ReadTiffLayout(path, layout), path, refusal)) return false;
    if (layout.voxels > kMaxInputVoxels) {
      refusal = kTooBigRefusal;
      return false;
    }
    if (!layout.pixelDataFits) {
      refusal = UnreadableFile(path);
      return false;
    }
    W = layout.W, H = layout.H, Z = layout.pages;
    h.twoD = layout.pages == 1;
    h.integers = layout.integerPages;
    h.format = h.integers ? "a grayscale TIFF with pages of integers wider than 8 bits"
                          : "a grayscale TIFF of 8-bit pages";
  } else if (LooksLikeNpy(path)) {
    NpyLayout layout;
    if (!LayoutRead(ReadNpyLayout(path, layout), path, refusal)) return false;
    if (layout.voxels > kMaxInputVoxels) {
      refusal = kTooBigRefusal;
      return false;
    }
    if (!layout.dataFits) {
      refusal = UnreadableFile(path);
      return false;
    }
    W = layout.W, H = layout.H, Z = layout.Z;
    h.twoD = layout.rank == 2;
    h.integers = layout.integers;
    h.format =
        Substitute("a {0}-D NumPy array of dtype '{1}' in {2} order",
                   {FormatInt(layout.rank), layout.descr, layout.fortranOrder ? "Fortran" : "C"});
  } else {
    ImageFileHeader t;
    const bool read = ReadImageFileHeader(path, t);
    if (!read || !IsAcceptedTypedCode(t.code)) {
      refusal = UnreadableFile(path);
      if (!IsAcceptedTypedCode(GetTypeFastDAtA(path))) detail = NotAcceptedDetail(path);
      return false;
    }
    if (ExceedsVoxelLimit(t.W, t.H, t.Z)) {
      refusal = kTooBigRefusal;
      return false;
    }
    if (!t.loadable) {
      refusal = UnreadableFile(path);
      return false;
    }
    W = t.W, H = t.H, Z = t.Z;
    h.twoD = t.code / 100 == 2;
    h.integers = t.code == 201 || t.code == 301;
    h.format = KnownFormatOfFile(path);
  }
  if (W == 0 || H == 0 || Z == 0) {
    refusal = "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO";
    return false;
  }
  h.W = int(W), h.H = int(H), h.Z = int(Z);
  header = h;
  return true;
}

bool LoadInputVolume(const std::string& IN, InputVolumes& v, bool& integerOutOfRange,
                     std::string& refusal, std::string* detailOut) {
  std::string unused;
  std::string& detail = detailOut != nullptr ? *detailOut : unused;
  detail.clear();
  integerOutOfRange = false;
  ConsoleLine(Substitute("Trying to open file {0}", {IN}));
  if (!FileExists(IN)) {
    refusal = MissingFile(IN);
    return false;
  }
  if (LooksLikeTiff(IN)) {
    return LoadTiffInput(IN, nullptr, v.I, v.twoDInput, integerOutOfRange, detail, refusal);
  }
  if (LooksLikeNpy(IN)) {
    return LoadNpyInput(IN, nullptr, v.I, v.twoDInput, integerOutOfRange, detail, refusal);
  }
  bool loaded = false;
  int code = 0;
  try {
    code = GetTypeFastDAtA(IN);
    if (code == 200 || code == 201) v.twoDInput = true;
    const bool integers = code == 201 || code == 301;
    if (integers) ConsoleLine(IntegerConversion(IN));
    // Before any load: a header past the limit is refused at "Tests" without being read.
    if (HeaderExceedsVoxelLimit(IN)) {
      v.oversized = true;
      return true;
    }
    if (code == 200 || code == 300) {
      loaded = VolumeRead(LoadFUC_3D(IN, v.I));
    } else if (integers) {
      F3DTModel<int> staging;
      if (VolumeRead(LoadFI_3D(IN, staging))) {
        ConvertIntegers(staging, v.I, integerOutOfRange, detail);
        loaded = true;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;  // out of memory (exit code 3), not an unreadable file
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) {
    refusal = UnreadableFile(IN);
    if (!IsAcceptedTypedCode(code)) detail = NotAcceptedDetail(IN);
    return false;
  }
  return true;
}

bool LoadSecondVolume(const std::string& IN2, VolumeDims I, F3DTModel<unsigned char>& second,
                      bool& integerOutOfRange, std::string& refusal, std::string* detailOut) {
  std::string unused;
  std::string& detail = detailOut != nullptr ? *detailOut : unused;
  detail.clear();
  integerOutOfRange = false;
  ConsoleLine(Substitute("Trying to open file {0}", {IN2}));
  if (!FileExists(IN2)) {
    refusal = MissingFile(IN2);
    return false;
  }
  if (LooksLikeTiff(IN2)) {
    bool twoD = false;
    return LoadTiffInput(IN2, &I, second, twoD, integerOutOfRange, detail, refusal);
  }
  if (LooksLikeNpy(IN2)) {
    bool twoD = false;
    return LoadNpyInput(IN2, &I, second, twoD, integerOutOfRange, detail, refusal);
  }
  int code = 0;
  try {
    code = GetTypeFastDAtA(IN2);
    // The dimensions are compared from the header, so a file of other dimensions is never
    // loaded: `I` has at most 1000^3 voxels, and so has any volume allocated here.
    ImageFileHeader h;
    const bool hasHeader = ReadImageFileHeader(IN2, h);
    const bool same = hasHeader ? h.W == I.W && h.H == I.H && h.Z == I.Z
                                : second.W == I.W && second.H == I.H && second.Z == I.Z;
    if (code == 200 || code == 300) {
      // The dimension test comes first here: a file of the wrong size is reported as such,
      // also when it is truncated.
      if (!same) {
        refusal = OtherDimensions(IN2);
        return false;
      }
      if (!VolumeRead(LoadFUC_3D(IN2, second))) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      return true;
    }
    if (code == 201 || code == 301) {
      ConsoleLine(IntegerConversion(IN2));
      // A file the reader would refuse is unreadable before its dimensions are looked at.
      if (!hasHeader || !h.loadable) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      if (!same) {
        refusal = OtherDimensions(IN2);
        return false;
      }
      F3DTModel<int> staging;
      if (!VolumeRead(LoadFI_3D(IN2, staging))) {
        refusal = UnreadableFile(IN2);
        return false;
      }
      ConvertIntegers(staging, second, integerOutOfRange, detail);
      return true;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  refusal = UnreadableFile(IN2);
  if (!IsAcceptedTypedCode(code)) detail = NotAcceptedDetail(IN2);
  return false;
}

}  // namespace tort
