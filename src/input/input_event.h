#pragma once
// What a recording may learn of the user's buttons, keys and wheel: when,
// and of what kind, never which key. A key's identity is the most sensitive
// thing a recorder could leak, and typing bursts need only times.

#include <cstdint>

namespace vesk {

enum class InputKind : std::uint8_t {
  KeyPress,  // a keyboard key went down (autorepeat is not a press)
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  WheelVertical,    // `notches` whole notches, positive away from the user
  WheelHorizontal,  // `notches` whole notches, positive to the right
};

struct InputEvent {
  std::int64_t timeNs = 0;  // CLOCK_MONOTONIC
  InputKind kind = InputKind::KeyPress;
  std::int32_t notches = 0;  // wheel events only

  bool operator==(const InputEvent&) const = default;
};

// One event as a kernel input device delivers it, its time already in nanoseconds.
struct RawInputEvent {
  std::int64_t timeNs = 0;
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
};

}  // namespace vesk
