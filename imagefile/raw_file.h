// Test support: writes a typed image file exactly as given, hostile or inconsistent headers
// included, so that the readers' checks can be exercised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tort {

// Writes the `header` integers little-endian, then `element_bytes` bytes from `elements` as they
// are; replaces any existing file. False when the file cannot be created or written.
[[nodiscard]] bool WriteRawImageFile(const std::string& path,
                                     const std::vector<std::int32_t>& header, const void* elements,
                                     std::size_t element_bytes);

}  // namespace tort
