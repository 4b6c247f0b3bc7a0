// Result text file writer: every write, flush and close is checked, so a full disk is noticed.
#include "output/result_file.h"

namespace tort {

ResultFile::~ResultFile() {
  Close();
}

bool ResultFile::Open(const std::string& path) {
  Close();
  failed_ = false;
  path_ = path;
  if (path.empty()) return false;
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

void ResultFile::Line(std::string_view line) {
  if (file_ == nullptr) return;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
  if (std::fputs("\r\n", file_) == EOF) failed_ = true;
}

bool ResultFile::Flush() {
  if (file_ == nullptr) return !failed_;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
  return !failed_;
}

bool ResultFile::Close() {
  if (file_ == nullptr) return !failed_;
  if (std::ferror(file_) != 0) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace tort
