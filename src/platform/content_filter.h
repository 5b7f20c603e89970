#pragma once
// What a capture stream films and how it delivers it.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/content.h"

namespace vesk {

// One display, with either the windows of some applications left out, or only
// the windows of some applications shown.
struct ContentFilter {
  enum class Mode { excludingApplications, includingApplications };

  Display display;
  Mode mode = Mode::excludingApplications;
  std::vector<Application> applications;
  // The window of a window capture. A backend that films only the composited
  // screen cannot leave other applications out: it films this window's part of
  // the display instead and follows the window; an includingApplications
  // filter without a window fails there.
  std::optional<uint32_t> windowID;

  bool operator==(const ContentFilter&) const = default;
};

// 32-bit BGRA, the four characters B, G, R, A.
inline constexpr uint32_t kPixelFormatBGRA = 0x42475241;

// The settings of one capture stream. Defaults are the platform's; the
// recorder sets what it needs.
struct StreamConfiguration {
  int64_t width = 0;  // pixels of every delivered picture
  int64_t height = 0;
  // At most one picture per interval: value / timescale seconds.
  int64_t minimumFrameIntervalValue = 0;
  int32_t minimumFrameIntervalTimescale = 0;
  uint32_t pixelFormat = kPixelFormatBGRA;
  int queueDepth = 3;  // pictures the stream may have out at once
  // Part of the display to film, in display-local points; the whole display when absent.
  std::optional<Rect> sourceRect;

  bool operator==(const StreamConfiguration&) const = default;
};

}  // namespace vesk
