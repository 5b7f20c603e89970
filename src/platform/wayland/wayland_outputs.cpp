#include "platform/wayland/wayland_outputs.h"

#include <string>

#include "capture/picture_orientation.h"

namespace vesk {
namespace {

// The description, trimmed; the output's name when it says nothing (KWin's
// virtual outputs describe themselves by an empty make and model: " ").
std::string screenName(const WaylandOutput& output) {
  const auto first = output.description.find_first_not_of(" \t");
  if (first == std::string::npos) return output.name;
  const auto last = output.description.find_last_not_of(" \t");
  return output.description.substr(first, last - first + 1);
}

}  // namespace

void addOutputs(const std::vector<WaylandOutput>& outputs, ShareableContent& content) {
  for (const WaylandOutput& output : outputs) {
    Display display;
    display.displayID = output.globalName;
    display.bounds =
        Rect{double(output.x), double(output.y), double(output.width), double(output.height)};
    const std::int32_t across = swapsSides(static_cast<OutputTransform>(output.transform))
                                    ? output.modeHeight
                                    : output.modeWidth;
    if (across > 0) display.modePixelWidth = across;
    content.displays.push_back(display);
    content.screens.push_back(Screen{output.globalName, screenName(output)});
  }
  // Wayland has no primary output.
  content.mainDisplayID = mainDisplayOf(content.displays, std::nullopt);
}

}  // namespace vesk
