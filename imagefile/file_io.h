// Byte-level helpers of the image file readers and writers: stdio streams closed by scope, and
// header integers stored little-endian whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tort::detail {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// `mode` as for std::fopen; empty when the file cannot be opened.
FilePtr OpenFile(const std::string& path, const char* mode);

// Closes `f` and reports whether the last buffered bytes reached the file.
[[nodiscard]] bool CloseFile(FilePtr& f);

void EncodeInt32(std::int32_t value, unsigned char* out);
std::int32_t DecodeInt32(const unsigned char* in);

// Writes `count` 32-bit integers little-endian in one block.
[[nodiscard]] bool WriteHeader(std::FILE* f, const std::int32_t* values, std::size_t count);

// Reverses the bytes of each of `count` elements of `element_size` bytes, in place: the
// conversion between file order and memory order on a big-endian host.
void ReverseElementBytes(void* data, std::size_t count, std::size_t element_size);

}  // namespace tort::detail
