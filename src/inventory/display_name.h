#pragma once
// The human name of a display.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content.h"

namespace vesk {

// The name of the first screen whose number is displayID, or "Display" when
// no screen has it.
std::string displayName(const std::vector<Screen>& screens, uint32_t displayID);

}  // namespace vesk
