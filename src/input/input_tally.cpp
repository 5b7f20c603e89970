/*
 * Keeps button state and running counts behind one mutex, so the thread applying events and the
 * one polling them see whole updates. Each button has a level, down, and a latch, pressedUnread,
 * which readButtons() clears.
 */
#include "input/input_tally.h"

#include <cstdlib>

namespace vesk {

void InputTally::apply(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  switch (event.kind) {
    case InputKind::KeyPress:
      ++keys_;
      break;
    case InputKind::LeftDown:
    case InputKind::RightDown: {
      Button& b = button(event.kind == InputKind::RightDown);
      b.down = true;
      b.pressedUnread = true;
      break;
    }
    case InputKind::LeftUp:
    case InputKind::RightUp:
      // The latch stays set: a down and up between two reads still give true once, then false.
      button(event.kind == InputKind::RightUp).down = false;
      break;
    case InputKind::WheelVertical:
    case InputKind::WheelHorizontal:
      // Direction is dropped: -2 and 3 add 5.
      scrolls_ += static_cast<std::uint32_t>(std::abs(event.notches));
      break;
  }
}

void InputTally::releaseAll() {
  std::lock_guard lock(mutex_);
  left_.down = false;
  right_.down = false;
}

ButtonState InputTally::readButtons() {
  std::lock_guard lock(mutex_);
  ButtonState state{left_.down || left_.pressedUnread, right_.down || right_.pressedUnread};
  left_.pressedUnread = false;
  right_.pressedUnread = false;
  return state;
}

std::uint32_t InputTally::keyDownCount() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

std::uint32_t InputTally::scrollCount() const {
  std::lock_guard lock(mutex_);
  return scrolls_;
}

}  // namespace vesk
