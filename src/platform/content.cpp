#include "platform/content.h"

#include <algorithm>

namespace vesk {

uint32_t mainDisplayOf(const std::vector<Display>& displays, std::optional<uint32_t> primary) {
  if (displays.empty()) return 0;
  if (primary) return *primary;
  auto origin = std::find_if(displays.begin(), displays.end(),
                             [](const Display& d) { return d.bounds.x == 0 && d.bounds.y == 0; });
  return (origin != displays.end() ? *origin : displays.front()).displayID;
}

}  // namespace vesk
