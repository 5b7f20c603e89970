#pragma once
// The user's input as polling sees it: where the pointer is, which buttons are
// down, and how many key presses and scroll events the system has counted.

#include <cstdint>
#include <optional>

namespace vesk {

// One reading of the pointer: its location and the buttons, from a single query.
struct PointerState {
  double x = 0;  // global points
  double y = 0;
  bool left = false;   // left button down
  bool right = false;  // right button down
};

class InputState {
 public:
  virtual ~InputState() = default;
  // The pointer's location in global points with the left and right buttons, or nothing when it
  // cannot be read.
  virtual std::optional<PointerState> pointer() = 0;
  // Key-down events counted so far; unsigned 32-bit, wrapping.
  virtual std::uint32_t keyDownCount() = 0;
  // Scroll-wheel events counted so far; unsigned 32-bit, wrapping.
  virtual std::uint32_t scrollCount() = 0;
};

}  // namespace vesk
