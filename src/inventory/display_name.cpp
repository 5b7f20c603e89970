/*
 * Scans the screens in order; the fixed fallback spares callers a not-found case.
 */
#include "inventory/display_name.h"

namespace vesk {

std::string displayName(const std::vector<Screen>& screens, uint32_t displayID) {
  for (const Screen& screen : screens) {
    if (screen.number == displayID) return screen.localizedName;
  }
  return "Display";
}

}  // namespace vesk
