#pragma once
// The input state on X11: the pointer and its buttons from a query on a
// connection of its own, the key and scroll counters from an XInput 2 listener.

#include <memory>

#include "base/error.h"
#include "platform/input_state.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xinput_listener.h"

namespace vesk {

class X11InputState final : public InputState {
 public:
  // Opens the display (DISPLAY unless named) and starts the listener: counting
  // has begun when this returns.
  static Result<std::unique_ptr<X11InputState>> open(const char* display = nullptr);

  // The pointer on the root window and its buttons; X11 points are pixels.
  // Neither when the query fails or the connection is broken.
  PointerState pointer() override;
  std::uint32_t keyDownCount() override { return listener_->keyDownCount(); }
  std::uint32_t scrollCount() override { return listener_->scrollCount(); }
  // XInput 2 shows every device's events to every client.
  ObservedInput observed() const override { return ObservedInput{true, true, true, true, {}}; }

 private:
  X11InputState(XConnection pointerConnection, std::unique_ptr<XInputListener> listener)
      : pointerConnection_(std::move(pointerConnection)), listener_(std::move(listener)) {}

  XConnection pointerConnection_;  // the poll queue's alone
  std::unique_ptr<XInputListener> listener_;
};

}  // namespace vesk
