// Preview and result image writers.
#include "app/result_outputs.h"

#include <atomic>
#include <cstdint>

#include "imagefile/image_file.h"
#include "imagefile/tiff_file.h"
#include "output/console.h"
#include "output/output_paths.h"
#include "output/text_format.h"

namespace tort {

void WritePreview(F2DTModel<double>& slice, const std::string& OUTPREV) {
  // No preview asked for: nothing to write and nothing to warn about.
  if (OUTPREV.empty()) return;
  const bool tiff = HasTiffName(OUTPREV);
  std::string why;
  const bool written = ReplaceFile(
      OUTPREV,
      [&](const std::string& file) { return tiff ? SaveTiff(slice, file) : SaveF2DT(slice, file); },
      &why);
  if (written) return;
  // The preview is rewritten after every point: one warning tells the user, more would flood.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    ErrorStreamLine(
        Substitute("WARNING: cannot write the preview image '{0}': {1}", {OUTPREV, why}));
  }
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

}  // namespace tort
