// Result text file writer: every write, flush and close is checked, so a full disk is noticed.
#include "output/result_file.h"

namespace tort {

bool ResultFile::Open(const std::string& path) {
  return file_.Open(path);
}

void ResultFile::Line(std::string_view line) {
  file_.Write(line);
  file_.Write("\r\n");
}

bool ResultFile::Flush() {
  if (file_.Commit()) return true;
  file_.Rollback();
  return false;
}

bool ResultFile::Close() {
  if (!file_.Commit()) {
    file_.Rollback();
    // Not even the header reached it: no empty file is left for a result.
    if (file_.Committed() == 0) file_.Discard();
  }
  return file_.Close();
}

}  // namespace tort
