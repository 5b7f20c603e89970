#pragma once
// The records polling makes and the event log reads. Times are host-clock
// seconds; positions are points relative to the filmed area's top-left corner,
// y downward, neither rounded nor clamped.

#include <optional>
#include <string>

namespace vesk {

// Where the pointer was at one tick.
struct PointerSample {
  double t = 0;
  double x = 0;
  double y = 0;
};

// One press of a mouse button.
struct Click {
  std::string button;        // "left" or "right"
  double down = 0;           // the tick that first saw it down
  std::optional<double> up;  // the tick that first saw it up again; absent while held
  double x = 0;              // the position at the press
  double y = 0;
};

}  // namespace vesk
