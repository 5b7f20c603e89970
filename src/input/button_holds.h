#pragma once
// The left and right buttons across every device: with two mice, a button is
// down while either holds it, so only the first press and the last release of
// a button go on; key presses and wheel notches always do.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "input/input_event.h"

namespace vesk {

class ButtonHolds {
 public:
  // One device's event (each device's own downs and ups alternate).
  std::optional<InputEvent> merge(int device, const InputEvent& event);

 private:
  std::map<std::pair<int, bool>, bool> held_;  // (device, right?) → down
  int holders_[2] = {0, 0};                    // left, right
};

}  // namespace vesk
