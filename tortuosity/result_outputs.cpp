// Result-file coefficient lines, preview and result image writers.
#include "tortuosity/result_outputs.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "imagefile/image_file.h"
#include "imagefile/tiff_file.h"
#include "output/console.h"
#include "output/text_format.h"

namespace tort {

namespace {

// Deletes a file (not a directory) at `path`; a missing file or a failure is left to the writer.
void DeleteFileIfPresent(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
  std::filesystem::remove(path, ec);
}

}  // namespace

void WriteMCoefficientLines(const FDTModel<double>& reported,
                            const std::function<void(std::string_view)>& resultLine) {
  resultLine("M-coefficients:");
  const std::int64_t n = static_cast<std::int64_t>(reported.Size());
  for (std::int64_t i = 0; i < n; ++i)
    resultLine(FormatReal(reported[i]));
}

void WritePreview(F2DTModel<double>& slice, const std::string& OUTPREV) {
  DeleteFileIfPresent(OUTPREV);
  if (HasTiffName(OUTPREV) ? SaveTiff(slice, OUTPREV) : SaveF2DT(slice, OUTPREV)) return;
  // The preview is rewritten after every point: one warning tells the user, more would flood.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    ErrorStreamLine(Substitute("WARNING: cannot write the preview image '{0}'", {OUTPREV}));
  }
}

bool WriteResultImage(F3DTModel<double>& meanMap, bool twoDInput, const std::string& OUT) {
  DeleteFileIfPresent(OUT);
  // The name chooses the format: ".tif"/".tiff" writes a 64-bit float TIFF, anything else a
  // typed image file.
  const bool tiff = HasTiffName(OUT);
  if (!twoDInput) return tiff ? SaveTiff(meanMap, OUT) : SaveF3DT(meanMap, OUT);
  F2DTModel<double> image;
  Resize(image, meanMap.GetW(), meanMap.GetH());
  const std::int64_t count = static_cast<std::int64_t>(image.Size());
  for (std::int64_t i = 0; i < count; ++i)
    image.Data[i] = meanMap.Data[i];
  return tiff ? SaveTiff(image, OUT) : SaveF2DT(image, OUT);
}

}  // namespace tort
