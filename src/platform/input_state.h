#pragma once
// The user's input as polling sees it: where the pointer is, which buttons are
// down, and how many key presses and scroll events the system has counted;
// and which of these the recording can see at all.

#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"

namespace vesk {

struct PointerButtons {
  bool left = false;   // left button down
  bool right = false;  // right button down
};

// One reading of the pointer. Each part is missing when it cannot be read:
// on Wayland the position comes from the compositor and the buttons from the
// input devices, and either may be out of reach.
struct PointerState {
  std::optional<Point> position;  // global points
  std::optional<PointerButtons> buttons;
};

// The kinds of input a recording sees, for its event log.
struct ObservedInput {
  bool pointer = false;
  bool buttons = false;
  bool keys = false;
  bool wheel = false;
  // Why buttons, keys and the wheel are not seen, when something said why
  // (the input service refused); empty otherwise.
  std::string note;
};

class InputState {
 public:
  virtual ~InputState() = default;
  virtual PointerState pointer() = 0;
  // Key-down events counted so far; unsigned 32-bit, wrapping.
  virtual std::uint32_t keyDownCount() = 0;
  // Scroll-wheel events counted so far; unsigned 32-bit, wrapping.
  virtual std::uint32_t scrollCount() = 0;
  virtual ObservedInput observed() const = 0;
};

}  // namespace vesk
