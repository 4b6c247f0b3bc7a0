// The result text file: UTF-8 without BOM, one record per line, every line ended by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "output/text_output.h"

namespace tort {

class ResultFile {
 public:
  ResultFile() = default;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Creates or replaces the file; false when it cannot be created (empty or invalid path, or
  // something other than a regular file at the path, which is left untouched).
  bool Open(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  // Appends `line` and CR LF. Does nothing when the file is not open; a short write is
  // remembered and reported by the next Flush or Close.
  void Line(std::string_view line);
  // Pushes written lines to the operating system, so a stopped run keeps what it measured.
  // False when a line since opening, or this flush, did not reach the file; the file is then
  // cut back to the lines of the last successful flush.
  bool Flush();
  // False when anything written since opening, or the close itself, failed; a file that
  // received no line at all is then removed. Closing a file that is not open succeeds.
  bool Close();
  // Closes and removes the file: a run refused before its first record leaves no empty file.
  void Discard() { file_.Discard(); }
  // True once a write, flush or close has failed.
  bool Failed() const { return file_.Failed(); }
  // Why the file could not be created or written ("it is a FIFO", "No space left on device").
  const std::string& Problem() const { return file_.Problem(); }
  const std::string& Path() const { return file_.Path(); }

 private:
  TextOutput file_;
};

}  // namespace tort
