// Typed image files: readers that check the header against the file before they allocate, and
// writers that move the element block in one call.
#include "imagefile/image_file.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "imagefile/file_io.h"
#include "output/text_format.h"

namespace tort {
namespace {

using detail::FilePtr;

// The type code is 100 x (number of dimensions) + the index of the element type.
template <typename T>
constexpr int kTypeIndex = -1;
template <>
constexpr int kTypeIndex<unsigned char> = 0;
template <>
constexpr int kTypeIndex<int> = 1;
template <>
constexpr int kTypeIndex<float> = 2;
template <>
constexpr int kTypeIndex<double> = 3;

template <typename T>
constexpr int TypeCode(int rank) {
  static_assert(kTypeIndex<T> >= 0, "no type code for this element type");
  return 100 * rank + kTypeIndex<T>;
}

// Containers count their elements in 32-bit signed arithmetic.
constexpr std::int64_t kMaxElements = 2147483647;

// Up to this element count the volume writer refuses to overwrite an existing file.
constexpr std::size_t kRefuseExistingUpTo = 2000000000;

constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

// Bytes per element of a code's type; 0 for a code that is not one of the eight.
std::size_t ElementSize(int code) {
  const int rank = code / 100, index = code % 100;
  if ((rank != 2 && rank != 3) || index < 0 || index > 3) return 0;
  constexpr std::size_t kSizes[4] = {1, 4, 4, 8};
  return kSizes[index];
}

// W x H x Z of non-negative dimensions without overflow: each factor is below 2^31, so W x H
// fits and only the last product can pass INT64_MAX.
std::int64_t SaturatedElements(std::int32_t W, std::int32_t H, std::int32_t Z) {
  if (W < 0 || H < 0 || Z < 0) return -1;
  const std::int64_t wh = std::int64_t(W) * H;
  if (Z != 0 && wh > std::numeric_limits<std::int64_t>::max() / Z) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return wh * Z;
}

// The header from the start of `f`, checked against the file's length `file_bytes`.
bool ReadHeader(std::FILE* f, std::uintmax_t file_bytes, ImageFileHeader& out) {
  unsigned char header[16];
  if (std::fread(header, 1, 4, f) != 4) return false;
  const int code = detail::DecodeInt32(header);
  const std::size_t element_size = ElementSize(code);
  if (element_size == 0) return false;
  const bool threeD = code / 100 == 3;
  const std::size_t header_bytes = threeD ? 16 : 12;
  if (std::fread(header + 4, 1, header_bytes - 4, f) != header_bytes - 4) return false;
  ImageFileHeader h;
  h.code = code;
  h.W = detail::DecodeInt32(header + 4);
  h.H = detail::DecodeInt32(header + 8);
  h.Z = threeD ? detail::DecodeInt32(header + 12) : 1;
  h.elements = SaturatedElements(h.W, h.H, h.Z);
  // Checked before any multiplication by the element size: a count past 2^31-1 is refused.
  h.loadable = h.elements >= 0 && h.elements <= kMaxElements &&
               file_bytes >= header_bytes + static_cast<std::uintmax_t>(h.elements) * element_size;
  out = h;
  return true;
}

// `fn` opened with its header read, positioned at the element block; empty when the file
// cannot be opened or its header cannot be read.
FilePtr OpenWithHeader(const std::string& fn, ImageFileHeader& h) {
  std::error_code ec;
  const std::uintmax_t file_bytes = std::filesystem::file_size(fn, ec);
  if (ec) return {};
  FilePtr f = detail::OpenFile(fn, "rb");
  if (!f || !ReadHeader(f.get(), file_bytes, h)) return {};
  return f;
}

// A file opened for reading whose header has been checked; nothing is allocated yet.
struct CheckedFile {
  FilePtr file;
  std::int32_t dims[3] = {0, 0, 0};
  std::size_t count = 0;
};

// Opens `fn` and accepts its header only when the code is `code` and the readers could load it
// (ImageFileHeader::loadable): every allocation that follows is bounded by the file's length.
bool OpenChecked(const std::string& fn, int code, CheckedFile& out) {
  ImageFileHeader h;
  FilePtr f = OpenWithHeader(fn, h);
  if (!f || h.code != code || !h.loadable) return false;
  out.file = std::move(f);
  out.dims[0] = h.W;
  out.dims[1] = h.H;
  out.dims[2] = h.Z;
  out.count = static_cast<std::size_t>(h.elements);
  return true;
}

// The element block in one read: a 1 GB volume loads at the disk's speed.
template <typename T>
bool ReadElements(std::FILE* f, T* data, std::size_t count) {
  if (count == 0) return true;
  if (std::fread(data, sizeof(T), count, f) != count) return false;
  if constexpr (kBigEndianHost && sizeof(T) > 1) {
    detail::ReverseElementBytes(data, count, sizeof(T));
  }
  return true;
}

template <typename T>
bool WriteElements(std::FILE* f, const T* data, std::size_t count) {
  if (count == 0) return true;
  if constexpr (kBigEndianHost && sizeof(T) > 1) {
    // The caller's buffer stays as it is: the swapped bytes go out through a staging block.
    constexpr std::size_t kBlock = 8192;
    unsigned char staging[kBlock * sizeof(T)];
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = count - done < kBlock ? count - done : kBlock;
      std::copy(bytes + done * sizeof(T), bytes + (done + n) * sizeof(T), staging);
      detail::ReverseElementBytes(staging, n, sizeof(T));
      if (std::fwrite(staging, sizeof(T), n, f) != n) return false;
      done += n;
    }
    return true;
  } else {
    return std::fwrite(data, sizeof(T), count, f) == count;
  }
}

enum class Existing { kRefuse, kReplace };

template <typename T>
bool WriteImageFile(const std::string& fn, Existing existing, const std::int32_t* header,
                    std::size_t header_count, const T* data, std::size_t count) {
  // "x" makes the creation itself fail on an existing file: no gap between test and creation.
  FilePtr f = detail::OpenFile(fn, existing == Existing::kRefuse ? "wbx" : "wb");
  if (!f) return false;
  if (!detail::WriteHeader(f.get(), header, header_count)) return false;
  if (!WriteElements(f.get(), data, count)) return false;
  return detail::CloseFile(f);
}

// The element block taken from `blocks` a megabyte at a time, each written as it comes.
bool WriteImageBlocks(const std::string& fn, Existing existing, const std::int32_t* header,
                      std::size_t header_count, std::int64_t count, const ElementBlocks& blocks) {
  constexpr std::int64_t kBlockElements = (std::int64_t(1) << 20) / sizeof(double);
  FilePtr f = detail::OpenFile(fn, existing == Existing::kRefuse ? "wbx" : "wb");
  if (!f) return false;
  if (!detail::WriteHeader(f.get(), header, header_count)) return false;
  std::vector<double> block(static_cast<std::size_t>(std::min(count, kBlockElements)));
  for (std::int64_t begin = 0; begin < count; begin += kBlockElements) {
    const std::int64_t end = std::min(count, begin + kBlockElements);
    blocks(begin, end, block.data());
    if (!WriteElements(f.get(), block.data(), static_cast<std::size_t>(end - begin))) return false;
  }
  return detail::CloseFile(f);
}

template <typename T>
bool SaveVolume(const F3DTModel<T>& R, const std::string& fn, Existing existing) {
  const std::int32_t header[4] = {TypeCode<T>(3), R.W, R.H, R.Z};
  return WriteImageFile(fn, existing, header, 4, R.Data, R.Size());
}

template <typename T>
bool SaveImage(const F2DTModel<T>& R, const std::string& fn) {
  const std::int32_t header[3] = {TypeCode<T>(2), R.W, R.H};
  return WriteImageFile(fn, Existing::kReplace, header, 3, R.Data, R.Size());
}

// A 2-D file is read straight into the one-slice volume: no second buffer of the image's size.
// An allocation failure of that volume reaches the caller.
template <typename T>
bool LoadAsVolume(const std::string& fn, int code, F3DTModel<T>& I) {
  if (code == TypeCode<T>(3)) return LoadF3DT(fn, I);
  CheckedFile c;
  if (!OpenChecked(fn, TypeCode<T>(2), c)) return false;
  Resize(I, c.dims[0], c.dims[1], 1);
  return ReadElements(c.file.get(), I.Data, c.count);
}

}  // namespace

bool ReadImageFileHeader(const std::string& fn, ImageFileHeader& header) {
  return static_cast<bool>(OpenWithHeader(fn, header));
}

int GetTypeFastDAtA(const std::string& fn) {
  FilePtr f = detail::OpenFile(fn, "rb");
  if (!f) return 0;
  unsigned char code[4];
  if (std::fread(code, 1, 4, f.get()) != 4) return 0;
  return detail::DecodeInt32(code);
}

template <typename T>
bool LoadF3DT_2(const std::string& fn, F3DTModel<T>& R) {
  CheckedFile c;
  if (!OpenChecked(fn, TypeCode<T>(3), c)) return false;
  Resize(R, c.dims[0], c.dims[1], c.dims[2]);
  return ReadElements(c.file.get(), R.Data, c.count);
}

template <typename T>
bool LoadF2DT_2(const std::string& fn, F2DTModel<T>& R) {
  CheckedFile c;
  if (!OpenChecked(fn, TypeCode<T>(2), c)) return false;
  Resize(R, c.dims[0], c.dims[1]);
  return ReadElements(c.file.get(), R.Data, c.count);
}

template <typename T>
bool LoadF3DT(const std::string& fn, F3DTModel<T>& R) {
  try {
    return LoadF3DT_2(fn, R);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

template <typename T>
bool LoadF2DT(const std::string& fn, F2DTModel<T>& R) {
  try {
    return LoadF2DT_2(fn, R);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

OrRefusal<FileRead> LoadFUC_3D(const std::string& fnIN, F3DTModel<unsigned char>& I) {
  const int code = GetTypeFastDAtA(fnIN);
  if (code != 200 && code != 300) return std::string("ERROR IMAGE: ONLY UC IMAGES ARE ACCEPTED");
  return LoadAsVolume(fnIN, code, I) ? FileRead::kRead : FileRead::kUnreadable;
}

OrRefusal<FileRead> LoadFI_3D(const std::string& fnIN, F3DTModel<int>& I) {
  const int code = GetTypeFastDAtA(fnIN);
  if (code != 201 && code != 301) {
    return Substitute(
        "ERROR: Image type is not correct; integer is requested (code = {0}; allowed code = {1}; "
        "{2}",
        {FormatInt(code), FormatInt(201), FormatInt(301)});
  }
  return LoadAsVolume(fnIN, code, I) ? FileRead::kRead : FileRead::kUnreadable;
}

bool SaveF3DT_1(F3DTModel<double>& R, const std::string& fn) {
  return SaveVolume(R, fn, Existing::kRefuse);
}

bool SaveF3DT_2(F3DTModel<double>& R, const std::string& fn) {
  return SaveVolume(R, fn, Existing::kReplace);
}

bool SaveF2DT_2(F2DTModel<double>& R, const std::string& fn) {
  return SaveImage(R, fn);
}

bool SaveF3DT(int W, int H, int Z, const ElementBlocks& blocks, const std::string& fn) {
  const std::int32_t header[4] = {TypeCode<double>(3), W, H, Z};
  const std::int64_t count = std::int64_t(W) * H * Z;
  const Existing existing =
      std::size_t(count) <= kRefuseExistingUpTo ? Existing::kRefuse : Existing::kReplace;
  return WriteImageBlocks(fn, existing, header, 4, count, blocks);
}

bool SaveF2DT(int W, int H, const ElementBlocks& blocks, const std::string& fn) {
  const std::int32_t header[3] = {TypeCode<double>(2), W, H};
  return WriteImageBlocks(fn, Existing::kReplace, header, 3, std::int64_t(W) * H, blocks);
}

// SaveF3DT_1 and SaveF3DT_2 for double; the same two behaviours for every element type.
template <typename T>
bool SaveF3DT(F3DTModel<T>& R, const std::string& fn) {
  return SaveVolume(R, fn,
                    R.Size() <= kRefuseExistingUpTo ? Existing::kRefuse : Existing::kReplace);
}

template <typename T>
bool SaveF2DT(F2DTModel<T>& R, const std::string& fn) {
  return SaveImage(R, fn);
}

#define TORT_IMAGE_FILE_INSTANTIATE(T)                            \
  template bool LoadF3DT<T>(const std::string&, F3DTModel<T>&);   \
  template bool LoadF2DT<T>(const std::string&, F2DTModel<T>&);   \
  template bool LoadF3DT_2<T>(const std::string&, F3DTModel<T>&); \
  template bool LoadF2DT_2<T>(const std::string&, F2DTModel<T>&); \
  template bool SaveF3DT<T>(F3DTModel<T>&, const std::string&);   \
  template bool SaveF2DT<T>(F2DTModel<T>&, const std::string&);

TORT_IMAGE_FILE_INSTANTIATE(unsigned char)
TORT_IMAGE_FILE_INSTANTIATE(int)
TORT_IMAGE_FILE_INSTANTIATE(float)
TORT_IMAGE_FILE_INSTANTIATE(double)

#undef TORT_IMAGE_FILE_INSTANTIATE

}  // namespace tort
