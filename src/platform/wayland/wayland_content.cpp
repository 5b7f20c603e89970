/*
 * Translates plain descriptions of outputs and sway windows into shareable content. Both functions
 * append to the lists they are given and clear nothing, so calling one twice on the same content
 * doubles its entries. Displays are identified by the registry name of their output, which is also
 * what a capture later searches for.
 */
#include "platform/wayland/wayland_content.h"

#include <algorithm>

#include "base/process_name.h"
#include "capture/picture_orientation.h"

namespace vesk {
void addOutputs(const std::vector<WaylandOutput>& outputs, ShareableContent& content) {
  for (const WaylandOutput& output : outputs) {
    Display display;
    display.displayID = output.globalName;
    display.bounds =
        Rect{double(output.x), double(output.y), double(output.width), double(output.height)};
    // The mode is given before the transform: a 3840×2160 mode on an output turned by 90 degrees
    // is 2160 pixels across. If no current mode arrived this is 0, and modePixelWidth keeps its
    // default.
    const std::int32_t across = swapsSides(static_cast<OutputTransform>(output.transform))
                                    ? output.modeHeight
                                    : output.modeWidth;
    if (across > 0) display.modePixelWidth = across;
    content.displays.push_back(display);
    content.screens.push_back(
        Screen{output.globalName, output.description.empty() ? output.name : output.description});
  }
  // Wayland has no primary output.
  content.mainDisplayID = mainDisplayOf(content.displays, std::nullopt);
}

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
      app.applicationName = !sway.x11Class.empty() ? sway.x11Class
                            : !sway.appId.empty()  ? sway.appId
                                                   : processName(sway.pid).value_or("");
      app.bundleIdentifier = !sway.appId.empty() ? sway.appId : sway.x11Instance;
      window.owningApplication = app;
      auto known = std::find_if(content.applications.begin(), content.applications.end(),
                                [&](const Application& a) { return a.processID == sway.pid; });
      // Applications are listed once per process, described by the first of its windows in the
      // list. Each window still carries the app built from its own fields, so two windows of one
      // process may differ in name.
      if (known == content.applications.end()) content.applications.push_back(app);
    }
    content.windows.push_back(std::move(window));
  }
}

}  // namespace vesk
