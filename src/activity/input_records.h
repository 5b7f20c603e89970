#pragma once
// What input polling records, in host-clock seconds and points relative to the
// filmed area's top-left corner (y downward, neither rounded nor clamped).

#include <optional>
#include <string>

namespace vesk {

struct PointerSample {
  double t = 0;
  double x = 0;
  double y = 0;
};

// One press of a mouse button; up stays absent while the button is held.
struct Click {
  std::string button;  // "left" or "right"
  double down = 0;
  std::optional<double> up;
  double x = 0;
  double y = 0;
};

}  // namespace vesk
