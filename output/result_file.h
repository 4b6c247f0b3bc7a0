// The result text file: UTF-8 without BOM, one record per line, every line ended by CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tort {

class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Creates or replaces the file; false when it cannot be created (empty or invalid path).
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends `line` and CR LF. Does nothing when the file is not open.
  void Line(std::string_view line);
  // Pushes written lines to the operating system, so a stopped run keeps what it measured.
  void Flush();
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace tort
