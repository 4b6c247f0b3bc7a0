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
  // Appends `line` and CR LF. Does nothing when the file is not open; a short write is
  // remembered and reported by the next Flush or Close.
  void Line(std::string_view line);
  // Pushes written lines to the operating system, so a stopped run keeps what it measured.
  // False when a line since opening, or this flush, did not reach the file.
  bool Flush();
  // False when anything written since opening, or the close itself, failed. Closing a file
  // that is not open succeeds.
  bool Close();
  // True once a write, flush or close has failed.
  bool Failed() const { return failed_; }
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

}  // namespace tort
