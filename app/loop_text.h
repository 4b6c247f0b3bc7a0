// The program's text of the erosion loop: its events turned into the console lines and the
// result-file lines the program has always written, and the preview image after every point.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "containers/image.h"
#include "tortuosity/loop_events.h"

namespace tort {

using LineSink = std::function<void(std::string_view)>;

// Where the loop's text and previews go; all are called on the loop's calling thread.
struct LoopTextSinks {
  LineSink console;
  LineSink resultLine;
  std::function<void()> resultFlush;  // after every radius
  // After every point; without it no preview is computed.
  std::function<void(F2DTModel<double>&)> preview;
  // Re-reads Plan3D and Axe3D before every preview of a 3-D input; leaves them as they are
  // when the keys cannot be read.
  std::function<void(int& Plan3D, int& Axe3D)> displayKeys;
  // After the result lines of every radius, before they are flushed.
  std::function<void(const RadiusResult&)> radiusDone;
};

// The progress lines of a point, up to the line that announces its preview.
void PointLines(const PointEvent& event, const LineSink& say);

// "M-coefficients:" and then one line per starting point with its reported coefficient.
void WriteMCoefficientLines(const std::vector<double>& reported, const LineSink& resultLine);

class LoopText : public LoopObserver {
 public:
  // A 2-D input shows its one plane: its display keys are not read.
  explicit LoopText(LoopTextSinks sinks, bool twoDInput = false)
      : sinks_(std::move(sinks)), twoDInput_(twoDInput) {}

  void LoopStarted() override;
  void RadiusStarted(int r, int R) override;
  void PointDone(const PointEvent& event) override;
  std::optional<PreviewRequest> PreviewWanted() override;
  void PreviewReady(const PointEvent& event, F2DTModel<double>& slice) override;
  void RadiusDone(const RadiusResult& result) override;

 private:
  LoopTextSinks sinks_;
  bool twoDInput_;
  // Until the first re-read the whole first plane is shown.
  PreviewRequest keys_;
};

}  // namespace tort
