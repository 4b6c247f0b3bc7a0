// Test support: typed image files written byte for byte as given.
#include "imagefile/raw_file.h"

#include <cstdio>

#include "imagefile/file_io.h"

namespace tort {

bool WriteRawImageFile(const std::string& path, const std::vector<std::int32_t>& header,
                       const void* elements, std::size_t element_bytes) {
  detail::FilePtr f = detail::OpenFile(path, "wb");
  if (!f) return false;
  if (!detail::WriteHeader(f.get(), header.data(), header.size())) return false;
  if (element_bytes != 0 && std::fwrite(elements, 1, element_bytes, f.get()) != element_bytes) {
    return false;
  }
  return detail::CloseFile(f);
}

}  // namespace tort
