#pragma once
// What can be captured right now: displays, windows and the applications that
// own them, as one snapshot. Plain values; the backend fills them in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vesk {

// A rectangle in global points, origin at its top-left corner, y growing downward.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// A running application; one per process.
struct Application {
  int32_t processID = 0;
  std::string applicationName;
  std::string bundleIdentifier;  // empty when the application has none

  bool operator==(const Application&) const = default;
};

struct Display {
  uint32_t displayID = 0;
  Rect bounds;                           // global points
  std::optional<double> modePixelWidth;  // pixels across the current mode, when it is known

  bool operator==(const Display&) const = default;
};

// Pixels per point across a display; 1 when its mode is unknown.
inline double displayScale(const Display& display) {
  if (display.modePixelWidth && display.bounds.width > 0) {
    return *display.modePixelWidth / display.bounds.width;
  }
  return 1.0;
}

struct Window {
  uint32_t windowID = 0;
  Rect frame;  // global points, decorations included
  std::optional<std::string> title;
  int windowLayer = 0;  // 0 for ordinary application windows, 1 for any other
  bool isOnScreen = false;
  std::optional<Application> owningApplication;

  bool operator==(const Window&) const = default;
};

// A screen as people name it: the display it shows and its human name.
struct Screen {
  uint32_t number = 0;  // a display id
  std::string localizedName;

  bool operator==(const Screen&) const = default;
};

// The main display of these, in the order the display system gives them: the
// one it marks primary, else the one at 0,0, else the first; 0 when there is none.
uint32_t mainDisplayOf(const std::vector<Display>& displays, std::optional<uint32_t> primary);

struct ShareableContent {
  std::vector<Display> displays;
  std::vector<Window> windows;            // frontmost first
  std::vector<Application> applications;  // the distinct owners of the windows
  uint32_t mainDisplayID = 0;
  std::vector<Screen> screens;
  // False when the display system does not say which process shows which
  // window (GNOME): a filter of processes can then be honoured only by the
  // capture, which is asked with every process named.
  bool windowOwnersKnown = true;
};

// Adds the window, and its owner to the applications unless that process is
// there already.
void addWindow(ShareableContent& content, Window window);

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // Asks the display system afresh on every call (nothing cached): displays,
  // on-screen windows without desktop windows, and their applications; or the
  // backend's error when the screen cannot be read.
  virtual Result<ShareableContent> shareableContent() = 0;
};

}  // namespace vesk
