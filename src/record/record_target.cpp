/*
 * Turns the record options and one snapshot of the shareable content into a filled RecordTarget,
 * or into the failure that ends the command. recordTarget sets the output directory and frame rate
 * first, then hands the half-filled target by move to the window path or the display path. Both
 * paths pick a display, set origin, size, filter and capture description, and end in
 * finishGeometry, which derives the video size from the size in points. No state is kept between
 * calls.
 */
#include "record/record_target.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "inventory/display_name.h"
#include "inventory/shareable.h"
#include "protocol/decimal.h"
#include "record/rect_math.h"

namespace vesk {
namespace {

// The largest video: 3840 × 2400 pixels.
constexpr double kMaxPixels = 9216000;
// A window whose visible part is smaller than this on either side, in points,
// is taken as off screen.
constexpr double kMinWindowSide = 16;
// The rounding of window corners the event log reports, in points, for
// editors that frame a window recording as the desktop showed it.
constexpr int kWindowCornerRadius = 10;

// Halving, truncating and doubling rounds down to an even number: 1079 gives 539.5, then 539, then
// 1078. Zero, negative and non-finite input ends as 2.
int64_t evenPixels(double v) {
  // Sizes come from real screens; anything not finite or absurd is held in range.
  if (!std::isfinite(v) || v < 0) v = 0;
  // The cap keeps the cast to int64_t below defined for huge values.
  v = std::min(v, 1e9);
  int64_t even = 2 * static_cast<int64_t>(std::trunc(v * 0.5));
  return even < 3 ? 2 : even;
}

CommandFailure notFound(std::string message) { return {"not-found", std::move(message)}; }

const Display* displayWithID(const ShareableContent& content, uint32_t id) {
  for (const auto& d : content.displays) {
    if (d.displayID == id) return &d;
  }
  return nullptr;
}

// Fills the geometry every target shares once origin, size and display are known.
void finishGeometry(RecordTarget& target, const Display& display) {
  // Reads sizePts, so both callers set it before they call this.
  PixelSize px = pixelSize(displayScale(display), target.sizePts.width, target.sizePts.height);
  target.pxW = px.width;
  target.pxH = px.height;
}

Result<RecordTarget, CommandFailure> displayTarget(const Args& args,
                                                   const ShareableContent& content,
                                                   const std::set<int32_t>& excluded,
                                                   RecordTarget target) {
  auto wanted = args.one("display");
  uint32_t id = content.mainDisplayID;
  if (wanted) {
    // An id that does not parse leaves the main display chosen; one that parses but matches no
    // display falls back to the first in the list below.
    if (auto parsed = parseUInt32(*wanted)) id = *parsed;
  }
  if (content.displays.empty()) return notFound("No display to record.");
  const Display* display = displayWithID(content, id);
  if (!display) display = &content.displays.front();

  target.origin = {display->bounds.x, display->bounds.y};
  target.sizePts = {display->bounds.width, display->bounds.height};
  target.filter.display = *display;
  target.filter.mode = ContentFilter::Mode::excludingApplications;
  for (const auto& app : content.applications) {
    if (excluded.count(app.processID)) target.filter.applications.push_back(app);
  }
  if (!content.windowOwnersKnown) {
    // Whether these processes show windows is not known: the capture decides.
    for (int32_t pid : excluded) {
      // Skips processes the loop above has already added, so no pid is listed twice; the others
      // are entered by pid alone, with empty names.
      if (std::none_of(content.applications.begin(), content.applications.end(),
                       [pid](const Application& a) { return a.processID == pid; })) {
        target.filter.applications.push_back(Application{pid, "", ""});
      }
    }
  }
  target.captureInfo = {{"kind", "display"},
                        {"name", displayName(content.screens, display->displayID)},
                        {"displayId", display->displayID}};
  finishGeometry(target, *display);
  return target;
}

Result<RecordTarget, CommandFailure> windowTarget(uint32_t windowID,
                                                  const ShareableContent& content,
                                                  RecordTarget target) {
  const Window* window = nullptr;
  for (const auto& w : content.windows) {
    if (w.windowID == windowID) {
      window = &w;
      break;
    }
  }
  // The owning application is required too, because the filter and the capture description below
  // are built from it.
  if (!window || !window->owningApplication) {
    return notFound("This window is no longer on screen.");
  }
  if (content.displays.empty()) return notFound("No display found for this window.");
  // A window across two displays is filmed on the one that holds its centre, and only the part
  // lying there. If no display holds the centre, the first one stands in.
  Point centre{midX(window->frame), midY(window->frame)};
  const Display* display = &content.displays.front();
  for (const auto& d : content.displays) {
    if (containsPoint(d.bounds, centre)) {
      display = &d;
      break;
    }
  }
  const Rect& bounds = display->bounds;
  // Example: a display at x 1440, 1920 × 1080, and a window at (1340, 100) of 800 × 600. Locally
  // the window starts at x −100; clipping leaves (0, 100) with 700 × 600, and the global origin
  // becomes (1440, 100).
  Rect local = offsetRect(window->frame, -bounds.x, -bounds.y);
  Rect r = integral(intersection(local, Rect{0, 0, bounds.width, bounds.height}));
  // Tested after rounding outward, so a strip from 0 to 15.2 counts as 16 and passes. No overlap
  // gives width 0 and fails here.
  if (r.width < kMinWindowSide || r.height < kMinWindowSide) {
    return notFound("This window is off screen.");
  }

  target.filter.display = *display;
  target.filter.mode = ContentFilter::Mode::includingApplications;
  target.filter.applications = {*window->owningApplication};
  target.filter.windowID = window->windowID;
  target.origin = {bounds.x + r.x, bounds.y + r.y};
  target.sizePts = {r.width, r.height};
  target.sourceRect = r;
  target.captureInfo = {{"kind", "window"},
                        {"app", window->owningApplication->applicationName},
                        {"title", window->title.value_or("")},
                        {"displayId", display->displayID},
                        {"cornerRadius", kWindowCornerRadius}};
  finishGeometry(target, *display);
  return target;
}

}  // namespace

PixelSize pixelSize(double scale, double widthPts, double heightPts) {
  double w = scale * widthPts;
  double h = scale * heightPts;
  // The square root spreads the reduction over both sides: 5120 × 2880 is 14,745,600 pixels, the
  // factor is about 0.79, and the result is 4046 × 2276.
  if (w * h > kMaxPixels) {
    double factor = std::sqrt(kMaxPixels / (w * h));
    w *= factor;
    h *= factor;
  }
  return {evenPixels(w), evenPixels(h)};
}

int64_t recordFps(const std::optional<std::string>& text) {
  auto parsed = parseInt64(text.value_or("60"));
  if (!parsed) return 60;
  return std::clamp<int64_t>(*parsed, 10, 120);
}

Result<RecordTarget, CommandFailure> recordTarget(const Args& args, ContentSource& source) {
  auto out = args.one("out");
  if (!out) return CommandFailure{"usage", "record needs --out <dir>"};
  RecordTarget target;
  target.outDir = *out;
  target.fps = recordFps(args.one("fps"));

  auto content = shareable(source);
  if (!content) return content.error();

  std::set<int32_t> excluded;
  for (const auto& text : args.all("exclude-pid")) {
    // Text that is not a number is skipped without an error, and the set drops repeated pids. Only
    // the display path uses them.
    if (auto pid = parseInt32(text)) excluded.insert(*pid);
  }
  // A window id that does not parse falls through to filming a display, while a valid id with no
  // matching window fails.
  if (auto window = args.one("window")) {
    if (auto id = parseUInt32(*window))
      return windowTarget(*id, content.value(), std::move(target));
  }
  return displayTarget(args, content.value(), excluded, std::move(target));
}

}  // namespace vesk
