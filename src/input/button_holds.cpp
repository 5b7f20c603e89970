/*
 * Merges the button events of several devices into one stream by counting, for each button, how
 * many devices hold it.
 */
#include "input/button_holds.h"

namespace vesk {

std::optional<InputEvent> ButtonHolds::merge(int device, const InputEvent& event) {
  bool right = false;
  bool down = false;
  switch (event.kind) {
    case InputKind::LeftDown:
      down = true;
      break;
    case InputKind::LeftUp:
      break;
    case InputKind::RightDown:
      right = down = true;
      break;
    case InputKind::RightUp:
      right = true;
      break;
    default:
      return event;
  }
  bool& held = held_[{device, right}];
  // A repeated down or up from one device stops here, so it cannot skew the count.
  if (held == down) return std::nullopt;
  held = down;
  int& holders = holders_[right ? 1 : 0];
  holders += down ? 1 : -1;
  const bool changes = down ? holders == 1 : holders == 0;
  if (!changes) return std::nullopt;
  return event;
}

}  // namespace vesk
