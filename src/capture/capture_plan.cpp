/*
 * Turns a filter and a configuration into the fixed numbers a capture works with. capturePlan
 * checks the picture size, then narrows the area in doubles from the display to the source
 * rectangle to whole screen pixels, and converts to int only once the area is known to lie on the
 * screen. The interval and the picture count come from helpers that need only the configuration.
 */
#include "capture/capture_plan.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vesk {
namespace {

constexpr int kDefaultFps = 60;

Error planError(std::string message) { return Error{std::move(message)}; }

// Edges in double precision: left, top, right, bottom.
struct Edges {
  double left, top, right, bottom;
};

Edges edgesOf(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// Rectangles that don't overlap give a right edge left of the left one, or a bottom above the top,
// so the caller must test the result.
Edges clip(const Edges& a, const Edges& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace

// Right and bottom edges are exclusive: spans 0 to 10 and 10 to 20 only touch and do not
// intersect.
bool PixelRect::intersects(const PixelRect& other) const {
  return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
         other.y < y + height;
}

Result<CapturePlan> capturePlan(const ContentFilter& filter,
                                const StreamConfiguration& configuration, int screenWidth,
                                int screenHeight) {
  if (configuration.width < 1 || configuration.height < 1 ||
      configuration.width > kMaxPictureSide || configuration.height > kMaxPictureSide) {
    return planError("A picture of " + std::to_string(configuration.width) + " × " +
                     std::to_string(configuration.height) + " pixels cannot be captured.");
  }

  const Rect& bounds = filter.display.bounds;
  Edges wanted = edgesOf(bounds);
  if (configuration.sourceRect) {
    const Rect& s = *configuration.sourceRect;
    // With the display at x 1920, a source x of 100 is screen x 2020.
    wanted = clip(edgesOf(Rect{bounds.x + s.x, bounds.y + s.y, s.width, s.height}), wanted);
  }
  // Outward to whole pixels, then inside the screen; NaN fails every comparison below.
  const Edges screen{0, 0, static_cast<double>(screenWidth), static_cast<double>(screenHeight)};
  // Edges 10.4 and 20.2 become 10 and 21, an area 11 pixels wide.
  const Edges area = clip({std::floor(wanted.left), std::floor(wanted.top), std::ceil(wanted.right),
                           std::ceil(wanted.bottom)},
                          screen);
  // Negated so that a NaN edge is refused too, before the casts to int, which are undefined for
  // NaN.
  if (!(area.right - area.left >= 1 && area.bottom - area.top >= 1)) {
    return planError("The area to film is not on the X screen.");
  }

  CapturePlan plan;
  plan.area = {static_cast<int>(area.left), static_cast<int>(area.top),
               static_cast<int>(area.right - area.left), static_cast<int>(area.bottom - area.top)};
  plan.width = static_cast<int>(configuration.width);
  plan.height = static_cast<int>(configuration.height);
  plan.interval = pictureInterval(configuration);
  plan.queueDepth = picturesOutAtOnce(configuration);
  return plan;
}

std::chrono::steady_clock::duration pictureInterval(const StreamConfiguration& configuration) {
  const int fps = configuration.fps > 0 ? configuration.fps : kDefaultFps;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
}

int picturesOutAtOnce(const StreamConfiguration& configuration) {
  // Multiplied in 64 bits; the minimum of 1 keeps the division below from dividing by zero.
  const int64_t pictureBytes =
      std::max<int64_t>(1, int64_t{4} * configuration.width * configuration.height);
  // A 1920 × 1080 picture takes 8,294,400 bytes, so nine fit and kMaxQueueDepth is the tighter
  // limit; at 3840 × 2160 two fit.
  const int affordable = static_cast<int>(std::max<int64_t>(2, kMaxQueueBytes / pictureBytes));
  return std::min(std::clamp(configuration.queueDepth, 1, kMaxQueueDepth), affordable);
}

}  // namespace vesk
