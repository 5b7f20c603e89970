#pragma once
// Buttons, key presses and wheel notches as polling reads them: a reader
// thread applies events as they come, the poll queue reads the state every
// tick. A press released before any tick read it still shows once as down,
// so a click shorter than a tick is not lost.

#include <cstdint>
#include <mutex>

#include "input/input_event.h"

namespace vesk {

struct ButtonState {
  bool left = false;
  bool right = false;
  bool operator==(const ButtonState&) const = default;
};

class InputTally {
 public:
  void apply(const InputEvent& event);
  // The source went away: every button is up from now on.
  void releaseAll();

  // Buttons down now, or pressed since the previous read.
  ButtonState readButtons();
  // Unsigned 32-bit, wrapping.
  std::uint32_t keyDownCount() const;
  std::uint32_t scrollCount() const;

 private:
  struct Button {
    bool down = false;
    bool pressedUnread = false;
  };
  Button& button(bool right) { return right ? right_ : left_; }

  mutable std::mutex mutex_;
  Button left_;
  Button right_;
  std::uint32_t keys_ = 0;
  std::uint32_t scrolls_ = 0;
};

}  // namespace vesk
