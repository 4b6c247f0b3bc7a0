// The image outputs of a run: the preview slice after every point, the mean map once radius 0
// is over.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "containers/image.h"
#include "output/output_paths.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// Writes `slice` beside `OUTPREV` and renames it into place; only a regular file (or nothing)
// at `OUTPREV` is replaced. A failure prints one warning line on the error stream the first
// time it happens in the process, and is otherwise ignored.
void WritePreview(F2DTModel<double>& slice, const std::string& OUTPREV);

// The preview file of a run and the slice it holds: points out of the phase show the same empty
// slice one after another, and a slice equal bit for bit to the one last written is not written
// again (the file would get the same bytes).
struct PreviewFile {
  std::string path;
  F2DTModel<double> shown;  // the slice last written, when `holdsShown`
  bool holdsShown = false;
};
void WritePreview(F2DTModel<double>& slice, PreviewFile& file);

// Writes the mean map beside `OUT` and renames it into place (only a regular file, or nothing,
// at `OUT` is replaced): as a W x H image for a 2-D input, as a volume otherwise. False when
// the file could not be written, and `why` (when given) says why.
bool WriteResultImage(F3DTModel<double>& meanMap, bool twoDInput, const std::string& OUT,
                      std::string* why = nullptr);

// The same file from the compact mean map, spread a block at a time as it is written: the
// whole box is never held. Written beside `OUT` by `replacement`, which the caller commits.
// Once `stop` (when given) is true the write ends there and fails, leaving nothing.
bool WriteResultImage(const CompactMeanMap& meanMap, bool twoDInput, FileReplacement& replacement,
                      std::string* why = nullptr, const std::atomic<bool>* stop = nullptr);

// The result image written on a thread of its own from the moment the mean map is final, while
// the loop goes on, and put into place at the end of the run: until Finish the file at `OUT`
// stays as it was, and a writer dropped without Finish (the run ended otherwise) removes its
// temporary file, as a signal does.
class ResultImageWriter {
 public:
  ResultImageWriter() = default;
  ~ResultImageWriter();
  ResultImageWriter(const ResultImageWriter&) = delete;
  ResultImageWriter& operator=(const ResultImageWriter&) = delete;

  // Once; the map is only read. Without a thread to spare the write waits for Finish.
  void Start(std::shared_ptr<const CompactMeanMap> meanMap, bool twoDInput, const std::string& OUT);
  bool Started() const { return meanMap_ != nullptr; }
  // Waits for the write and renames the file over `OUT`: false with `why` as WriteResultImage.
  // What the write threw (std::bad_alloc) is thrown here.
  bool Finish(std::string* why = nullptr);

 private:
  void Write();

  std::shared_ptr<const CompactMeanMap> meanMap_;
  bool twoDInput_ = false;
  std::unique_ptr<FileReplacement> replacement_;
  std::thread thread_;
  bool wrote_ = false;
  bool written_ = false;
  std::string why_;
  std::exception_ptr thrown_;
  std::atomic<bool> stop_{false};  // the run ended without the image
};

}  // namespace tort
