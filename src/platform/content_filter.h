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

// The settings of one capture stream; pictures are always 32-bit BGRA.
struct StreamConfiguration {
  int64_t width = 0;  // pixels of every delivered picture
  int64_t height = 0;
  int fps = 60;        // pictures a second at most; 60 when not positive
  int queueDepth = 3;  // pictures the stream may have out at once
  // Part of the display to film, in display-local points; the whole display when absent.
  std::optional<Rect> sourceRect;

  bool operator==(const StreamConfiguration&) const = default;
};

}  // namespace vesk
