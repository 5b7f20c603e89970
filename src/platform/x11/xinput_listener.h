#pragma once
// Counts the user's key presses and scroll events, whichever window has the
// focus: a thread on its own X connection receives the XInput 2 raw events of
// all master devices on the root window. Raw key presses count as keys; wheel
// presses and smooth-scroll valuator motion (touchpads) count as scrolls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/x11/raw_input_events.h"
#include "platform/x11/x11_connection.h"

namespace vesk {

class XInputListener {
 public:
  // Selects the raw events and waits until the server has them, then starts
  // the thread: every event from then on is counted.
  static Result<std::unique_ptr<XInputListener>> start(const char* display = nullptr);

  // Wakes the thread and waits for it to end.
  ~XInputListener();
  XInputListener(const XInputListener&) = delete;
  XInputListener& operator=(const XInputListener&) = delete;

  // Counters since the start; unsigned 32-bit, wrapping. Any thread may read them.
  std::uint32_t keyDownCount() const { return keys_.load(); }
  std::uint32_t scrollCount() const { return scrolls_.load(); }

 private:
  XInputListener(XConnection connection, std::uint8_t xinputOpcode, ScrollAxes scrollAxes,
                 UniqueFd wake);
  void run();
  void handle(const xcb_generic_event_t& event);

  XConnection connection_;  // used by the thread only, once it runs
  const std::uint8_t xinputOpcode_;
  ScrollAxes scrollAxes_;  // the thread's; re-read when devices change
  std::atomic<std::uint32_t> keys_ = 0;
  std::atomic<std::uint32_t> scrolls_ = 0;
  UniqueFd wake_;  // an eventfd: written once to end the thread
  std::thread thread_;
};

}  // namespace vesk
