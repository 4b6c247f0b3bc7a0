// Byte-level helpers of the image file readers and writers.
#include "imagefile/file_io.h"

#include <algorithm>

namespace tort::detail {

FilePtr OpenFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

bool CloseFile(FilePtr& f) {
  return std::fclose(f.release()) == 0;
}

void EncodeInt32(std::int32_t value, unsigned char* out) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b)
    out[b] = static_cast<unsigned char>(u >> (8 * b));
}

std::int32_t DecodeInt32(const unsigned char* in) {
  std::uint32_t u = 0;
  for (int b = 0; b < 4; ++b)
    u |= std::uint32_t(in[b]) << (8 * b);
  return static_cast<std::int32_t>(u);
}

bool WriteHeader(std::FILE* f, const std::int32_t* values, std::size_t count) {
  // An image header has at most 4 integers, so it goes out in one block; a longer test header
  // goes in blocks of 16.
  unsigned char bytes[64];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, 16);
    for (std::size_t i = 0; i < n; ++i)
      EncodeInt32(values[done + i], bytes + 4 * i);
    if (std::fwrite(bytes, 4, n, f) != n) return false;
    done += n;
  }
  return true;
}

void ReverseElementBytes(void* data, std::size_t count, std::size_t element_size) {
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i, p += element_size)
    std::reverse(p, p + element_size);
}

}  // namespace tort::detail
