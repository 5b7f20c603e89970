#pragma once
// The monitor name a screen's EDID block carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The text of the first display-product-name descriptor (tag 0xFC) of an EDID
// base block, without its line feed and padding; nothing when the block is too
// short, has no such descriptor, or the name is blank.
std::optional<std::string> edidMonitorName(const std::vector<uint8_t>& edid);

}  // namespace vesk
