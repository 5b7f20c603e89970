#include "platform/wayland/wayland_outputs.h"

#include "capture/picture_orientation.h"

namespace vesk {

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
    content.screens.push_back(
        Screen{output.globalName, output.description.empty() ? output.name : output.description});
  }
  // Wayland has no primary output.
  content.mainDisplayID = mainDisplayOf(content.displays, std::nullopt);
}

}  // namespace vesk
