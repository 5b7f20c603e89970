#pragma once
// What a capture stream films, worked out from its filter and configuration
// before it touches the screen: the area in screen pixels, the size of the
// pictures, how often to take one and how many may be out at once.

#include <chrono>

#include "base/error.h"
#include "platform/content_filter.h"

namespace vesk {

// A rectangle of whole pixels on the screen, origin at its top-left corner.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool intersects(const PixelRect& other) const;
  bool operator==(const PixelRect&) const = default;
};

struct CapturePlan {
  PixelRect area;  // screen pixels
  int width = 0;   // pixels of every picture
  int height = 0;
  std::chrono::steady_clock::duration interval{};  // at most one picture per interval
  int queueDepth = 0;                              // pictures out at once, at most

  // The area is stretched to the picture size when the two differ.
  bool scales() const { return area.width != width || area.height != height; }
};

// Picture sides are limited so that sizes and offsets stay far inside int.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int kMaxQueueDepth = 8;
// The pictures out at once take at most this much memory, but two are always
// allowed: the one a consumer may keep and the next. (The recorder keeps a
// picture that came too late for a slot of its own until a later slot repeats
// it; with one picture the capture could then never grab again.) A 3840x2160
// picture is 33 MB: beyond two, pictures waiting for a consumer that fell
// behind would cost more than skipping them (a repeated slot costs next to
// nothing).
inline constexpr int64_t kMaxQueueBytes = int64_t{72} << 20;

// How often a stream may take a picture: once per 1/fps s; an fps that is
// not positive means 60.
std::chrono::steady_clock::duration pictureInterval(const StreamConfiguration& configuration);

// How many pictures of the configuration's size may be out at once: its
// queue depth held to 1…8 and to what kMaxQueueBytes affords, two at least
// whatever they cost.
int picturesOutAtOnce(const StreamConfiguration& configuration);

// The plan for a screen of screenWidth × screenHeight pixels, whose global
// points are its pixels. The area is the filter's display, or the source
// rectangle (display-local) inside it, rounded outward to whole pixels and
// clipped to the display and the screen. An interval that is not positive
// means one picture per 1/60 s, and none is longer than an hour; the queue
// depth is held to 1…8. Fails for an area off the screen, a picture size out
// of range or a format other than BGRA.
Result<CapturePlan> capturePlan(const ContentFilter& filter,
                                const StreamConfiguration& configuration, int screenWidth,
                                int screenHeight);

}  // namespace vesk
