// Scratch files and a quiet console for the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tort::fuzz {

const std::string& ScratchDirectory() {
  // Never destroyed, so the exit handler below can still read it.
  static const std::string* const directory = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tortuosity_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  // libFuzzer ends with exit(): the directory goes with the process unless it crashed.
  static const bool registered = std::atexit([] {
                                   std::error_code ec;
                                   std::filesystem::remove_all(*directory, ec);
                                 }) == 0;
  (void)registered;
  return *directory;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDirectory() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

void SilenceConsole() {
  std::fflush(stdout);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    ::dup2(devnull, STDOUT_FILENO);
    ::close(devnull);
  }
}

}  // namespace tort::fuzz
