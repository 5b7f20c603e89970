/*
 * Turns each parsed sway window into a Window, attaches an owning application when the pid is
 * known, and passes it to addWindow in the order given.
 */
#include "platform/sway/sway_content.h"

#include <algorithm>
#include <utility>

#include "base/process_name.h"

namespace vesk {

void addSwayWindows(const std::vector<SwayWindow>& windows, ShareableContent& content) {
  for (const SwayWindow& sway : windows) {
    Window window;
    // Container ids count up from 1 and stay far below 2^32 in practice.
    window.windowID = static_cast<std::uint32_t>(sway.id);
    window.frame = sway.frame;
    window.title = sway.title;
    window.isOnScreen = sway.visible;
    if (sway.pid > 0) {
      Application app;
      app.processID = sway.pid;
      // The process name is looked up only when both the class and the app id are empty; a failed
      // lookup leaves the name empty.
      app.applicationName = !sway.x11Class.empty() ? sway.x11Class
                            : !sway.appId.empty()  ? sway.appId
                                                   : processName(sway.pid).value_or("");
      app.bundleIdentifier = !sway.appId.empty() ? sway.appId : sway.x11Instance;
      window.owningApplication = app;
    }
    addWindow(content, std::move(window));
  }
}

}  // namespace vesk
