// Console and result-file lines of the erosion loop.
#include "app/loop_text.h"

#include <string>

#include "output/text_format.h"

namespace tort {

namespace {

// An unset sink drops the line, so callers need no test of their own; the text has already been
// built by then.
void Say(const LineSink& sink, std::string_view line) {
  if (sink) sink(line);
}

std::string RadiusLine(std::string_view pattern, int r, int R) {
  return Substitute(pattern, {FormatInt(r), FormatInt(R)});
}

}  // namespace

// Calls `say` without testing it, so it must be set. PointDone makes that test, which also spares
// the formatting when there is no console.
void PointLines(const PointEvent& event, const LineSink& say) {
  const std::string point = FormatInt(event.i + 1);
  const std::string count = FormatInt(event.n);
  const std::string r = FormatInt(event.r);
  const std::string R = FormatInt(event.R);
  auto line = [&](std::string_view pattern) { say(Substitute(pattern, {point, count, r, R})); };

  line("Point {0}/{1} (r={2}/{3})");
  if (event.status == PointStatus::kIn) {
    line("Geodesic Distance Transform ({0}/{1} r={2}/{3})");
    line(event.maskMode ? "Geodesic Distance Transform in Mask ({0}/{1} r={2}/{3})"
                        : "Euclidean Distance Transform ({0}/{1} r={2}/{3})");
    line("3D current map of tortuosities ({0}/{1} r={2}/{3})");
  } else {
    // The running count includes this point: with 2 points out before it, the fifth of 10 at r=3
    // of 20 gives "3/10 points out (5/10 r=3/20)".
    say(Substitute("{0}/{1} points out ({2}/{3} r={4}/{5})",
                   {FormatInt(event.pointsOutBefore + 1), count, point, count, r, R}));
    line("3D maps of morphological tortuosities ({0}/{1} r={2}/{3})");
  }
  line("Display: slice of the 3D current map of tortuosities ({0}/{1} r={2}/{3})");
}

// `resultLine` must be set, which RadiusDone checks first. The values follow in their order in
// `reported`, one a line, without a point number.
void WriteMCoefficientLines(const std::vector<double>& reported, const LineSink& resultLine) {
  resultLine("M-coefficients:");
  for (const double value : reported)
    resultLine(FormatReal(value));
}

void LoopText::LoopStarted() {
  Say(sinks_.console, "Kelvio");
}

void LoopText::RadiusStarted(int r, int R) {
  Say(sinks_.console, RadiusLine("Radius = {0}/{1}", r, R));
  Say(sinks_.resultLine, Substitute("Radius = {0}", {FormatInt(r)}));
}

void LoopText::PointDone(const PointEvent& event) {
  if (sinks_.console) PointLines(event, sinks_.console);
}

// Without a preview sink the answer is nullopt. The display keys are announced for 3-D input only,
// but the request returned carries them for 2-D input as well.
std::optional<PreviewRequest> LoopText::PreviewWanted() {
  if (!sinks_.preview) return std::nullopt;
  if (!twoDInput_ && sinks_.displayKeys) sinks_.displayKeys(keys_.Plan3D, keys_.Axe3D);
  return keys_;
}

void LoopText::PreviewReady(const PointEvent&, F2DTModel<double>& slice) {
  if (sinks_.preview) sinks_.preview(slice);
}

void LoopText::RadiusDone(const RadiusResult& result) {
  const int r = result.r, R = result.R;
  const std::string out = FormatInt(result.pointsOut);
  // `status` has one entry a point, so its size is the total: 3 out of 10 entries gives "3/10
  // points out".
  const std::string n = FormatInt(static_cast<std::int64_t>(result.status.size()));
  Say(sinks_.console,
      Substitute("{0}/{1} points out (r={2}/{3})", {out, n, FormatInt(r), FormatInt(R)}));
  Say(sinks_.resultLine, Substitute("{0}/{1} points out", {out, n}));
  Say(sinks_.console, RadiusLine("M-coefficients (r={0}/{1})", r, R));
  if (sinks_.resultLine) WriteMCoefficientLines(result.reported, sinks_.resultLine);
  Say(sinks_.console, RadiusLine("M-scalar (r={0}/{1})", r, R));
  Say(sinks_.resultLine, Substitute("M-scalar = {0}", {FormatReal(result.mScalar)}));
  Say(sinks_.resultLine,
      Substitute("Half length confidence interval = {0}", {FormatReal(result.halfLength)}));
  // Announces the step to the next radius: after r=4 of 20 the console shows "Erosion (r=5/20)".
  Say(sinks_.console, RadiusLine("Erosion (r={0}/{1})", r + 1, R));
  Say(sinks_.resultLine, Substitute("Volume = {0}", {FormatInt(result.volume)}));
  // Called once the result lines of this radius have been handed over, and before they are
  // flushed.
  if (sinks_.radiusDone) sinks_.radiusDone(result);
  // A run that is stopped later keeps every radius measured so far.
  if (sinks_.resultFlush) sinks_.resultFlush();
}

}  // namespace tort
