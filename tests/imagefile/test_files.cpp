// Scratch directories and byte-level file helpers for the image file tests.
#include "tests/imagefile/test_files.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tort::test {

ScratchDir::ScratchDir() {
  // Shared by all instances in the process, so two directories alive together get different names;
  // the process id separates test programs running in parallel.
  static std::atomic<int> counter{0};
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "tort_imagefile_" + std::to_string(::getpid()) + "_" +
                             std::to_string(counter++) + "_" + std::to_string(entropy());
    // False means the name already exists. Another name is then tried, since reusing that
    // directory would let one destructor delete another's files.
    if (std::filesystem::create_directory(base / name)) {
      dir_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators copy raw bytes; formatted extraction would skip whitespace values such
  // as 0x20.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void AppendInt32(Bytes& out, std::int32_t value) {
  // Shifting the unsigned form gives -1 as four 0xFF bytes.
  const auto u = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b)
    out.push_back(static_cast<unsigned char>(u >> (8 * b)));
}

}  // namespace tort::test
