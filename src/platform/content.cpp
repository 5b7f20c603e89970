/*
 * Picks the main display from a list and adds windows to a snapshot while keeping its application
 * list free of duplicate processes.
 */
#include "platform/content.h"

#include <algorithm>

namespace vesk {

uint32_t mainDisplayOf(const std::vector<Display>& displays, std::optional<uint32_t> primary) {
  if (displays.empty()) return 0;
  if (primary) return *primary;
  auto origin = std::find_if(displays.begin(), displays.end(),
                             [](const Display& d) { return d.bounds.x == 0 && d.bounds.y == 0; });
  // With displays at 1920,0 and 0,0 and no primary, the second is chosen; with none at 0,0, the
  // first.
  return (origin != displays.end() ? *origin : displays.front()).displayID;
}

void addWindow(ShareableContent& content, Window window) {
  if (const auto& owner = window.owningApplication) {
    const bool known =
        std::any_of(content.applications.begin(), content.applications.end(),
                    [&](const Application& a) { return a.processID == owner->processID; });
    if (!known) content.applications.push_back(*owner);
  }
  // Moved last, since owner refers into the window until here.
  content.windows.push_back(std::move(window));
}

}  // namespace vesk
