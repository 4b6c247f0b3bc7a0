// Result text file writer.
#include "output/result_file.h"

namespace tort {

ResultFile::~ResultFile() {
  Close();
}

bool ResultFile::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

void ResultFile::Line(std::string_view line) {
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputs("\r\n", file_);
}

void ResultFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void ResultFile::Close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tort
