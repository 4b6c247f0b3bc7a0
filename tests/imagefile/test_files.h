// Scratch directories and byte-level file helpers for the image file tests; expected bytes are
// built here by shifts, independently of the code under test and of the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "containers/refusal.h"

namespace tort::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

void AppendInt32(Bytes& out, std::int32_t value);

// Appends the little-endian bytes of the element at `p` (its bits, NaN payloads included).
template <typename T>
void AppendElement(Bytes& out, const T* p) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
  static_assert(sizeof(U) == sizeof(T));
  U u;
  std::memcpy(&u, p, sizeof(T));
  for (std::size_t b = 0; b < sizeof(T); ++b)
    out.push_back(static_cast<unsigned char>(u >> (8 * b)));
}

// Header integers followed by `elements`, each little-endian.
template <typename T>
Bytes FileBytes(const std::vector<std::int32_t>& header, const std::vector<T>& elements) {
  Bytes out;
  for (std::int32_t v : header)
    AppendInt32(out, v);
  for (const T& e : elements)
    AppendElement(out, &e);
  return out;
}

// The outcomes of a reader that refuses nothing, to compare a reader's result with.
inline const OrRefusal<FileRead> kReadFile = FileRead::kRead;
inline const OrRefusal<FileRead> kUnreadableFile = FileRead::kUnreadable;

}  // namespace tort::test
