// Preview and result image writers.
#include "app/result_outputs.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "imagefile/image_file.h"
#include "imagefile/tiff_file.h"
#include "output/console.h"
#include "output/output_paths.h"
#include "output/text_format.h"

namespace tort {

namespace {

// Whether the preview was written; a failure warns as WritePreview says.
bool PreviewWritten(F2DTModel<double>& slice, const std::string& OUTPREV) {
  // No preview asked for: nothing to write and nothing to warn about.
  if (OUTPREV.empty()) return true;
  const bool tiff = HasTiffName(OUTPREV);
  std::string why;
  const bool written = ReplaceFile(
      OUTPREV,
      [&](const std::string& file) { return tiff ? SaveTiff(slice, file) : SaveF2DT(slice, file); },
      &why);
  if (written) return true;
  // The preview is rewritten after every point: one warning tells the user, more would flood.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    ErrorStreamLine(
        Substitute("WARNING: cannot write the preview image '{0}': {1}", {OUTPREV, why}));
  }
  return false;
}

}  // namespace

void WritePreview(F2DTModel<double>& slice, const std::string& OUTPREV) {
  PreviewWritten(slice, OUTPREV);
}

void WritePreview(F2DTModel<double>& slice, PreviewFile& file) {
  if (file.path.empty()) return;
  const std::size_t bytes = slice.Size() * sizeof(double);
  if (file.holdsShown && file.shown.GetW() == slice.GetW() && file.shown.GetH() == slice.GetH() &&
      std::memcmp(file.shown.Data, slice.Data, bytes) == 0) {
    return;
  }
  file.holdsShown = false;
  if (!PreviewWritten(slice, file.path)) return;
  Resize(file.shown, slice.GetW(), slice.GetH());
  std::memcpy(file.shown.Data, slice.Data, bytes);
  file.holdsShown = true;
}

bool WriteResultImage(F3DTModel<double>& meanMap, bool twoDInput, const std::string& OUT,
                      std::string* why) {
  // The name chooses the format: ".tif"/".tiff" writes a 64-bit float TIFF, anything else a
  // typed image file.
  const bool tiff = HasTiffName(OUT);
  if (!twoDInput) {
    return ReplaceFile(
        OUT,
        [&](const std::string& file) {
          return tiff ? SaveTiff(meanMap, file) : SaveF3DT(meanMap, file);
        },
        why);
  }
  F2DTModel<double> image;
  Resize(image, meanMap.GetW(), meanMap.GetH());
  const std::int64_t count = static_cast<std::int64_t>(image.Size());
  for (std::int64_t i = 0; i < count; ++i)
    image.Data[i] = meanMap.Data[i];
  return ReplaceFile(
      OUT,
      [&](const std::string& file) { return tiff ? SaveTiff(image, file) : SaveF2DT(image, file); },
      why);
}

namespace {

// Thrown out of a block when the write is to stop; the writers end failed on it.
struct WriteStopped {};

}  // namespace

bool WriteResultImage(const CompactMeanMap& meanMap, bool twoDInput, FileReplacement& replacement,
                      std::string* why, const std::atomic<bool>* stop) {
  const ElementBlocks blocks = [&meanMap, stop](std::int64_t begin, std::int64_t end, double* out) {
    if (stop != nullptr && stop->load()) throw WriteStopped{};
    SpreadMeanMap(meanMap.phase, meanMap.Values(), begin, end, out);
  };
  // The formats of the dense writer above, element for element.
  const int W = meanMap.W, H = meanMap.H, Z = twoDInput ? 1 : meanMap.Z;
  const bool tiff = HasTiffName(replacement.Path());
  return replacement.Write(
      [&](const std::string& file) {
        if (tiff) return SaveTiff(W, H, Z, blocks, file);
        try {
          return twoDInput ? SaveF2DT(W, H, blocks, file) : SaveF3DT(W, H, Z, blocks, file);
        } catch (const WriteStopped&) {
          return false;
        }
      },
      why);
}

ResultImageWriter::~ResultImageWriter() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ResultImageWriter::Start(std::shared_ptr<const CompactMeanMap> meanMap, bool twoDInput,
                              const std::string& OUT) {
  meanMap_ = std::move(meanMap);
  twoDInput_ = twoDInput;
  replacement_ = std::make_unique<FileReplacement>(OUT);
  try {
    thread_ = std::thread([this] { Write(); });
  } catch (const std::system_error&) {
    // No thread to spare: Finish writes it, as the run always did at its end.
  }
}

void ResultImageWriter::Write() {
  try {
    written_ = WriteResultImage(*meanMap_, twoDInput_, *replacement_, &why_, &stop_);
  } catch (...) {
    thrown_ = std::current_exception();
  }
  wrote_ = true;
}

bool ResultImageWriter::Finish(std::string* why) {
  if (thread_.joinable()) thread_.join();
  if (!wrote_) Write();
  if (thrown_) std::rethrow_exception(thrown_);
  if (!written_) {
    if (why != nullptr) *why = why_;
    return false;
  }
  return replacement_->Commit(why);
}

}  // namespace tort
