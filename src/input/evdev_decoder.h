#pragma once
// One input device's events turned into what a recording may log: key
// presses without their keys, the left and right buttons, and whole wheel
// notches. Events are taken a frame at a time, as the kernel commits them at
// SYN_REPORT. After SYN_DROPPED (the device's queue overflowed) the rest of
// that frame is discarded and the owner asks the device which keys are held
// and hands that to resync(), as the kernel's documentation asks of readers.

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "input/device_capabilities.h"
#include "input/input_event.h"

namespace vesk {

class EvdevDecoder {
 public:
  explicit EvdevDecoder(DeviceCapabilities caps) : caps_(caps) {}

  // Feeds one event; a frame's events are appended to `out` at its SYN_REPORT.
  void feed(const RawInputEvent& event, std::vector<InputEvent>& out);

  // True from the end of a dropped frame until resync() is called.
  bool needsResync() const { return needsResync_; }

  // The device's held keys and buttons (EVIOCGKEY's bitmap) after a drop:
  // whatever changed while events were lost is appended as happening at `timeNs`.
  void resync(std::span<const std::uint8_t> heldKeys, std::int64_t timeNs,
              std::vector<InputEvent>& out);

  // The device went away: the kernel queues no releases, so whatever it held is
  // released at `timeNs`.
  void releaseAll(std::int64_t timeNs, std::vector<InputEvent>& out);

 private:
  void apply(const RawInputEvent& event, std::vector<InputEvent>& out);
  void key(std::int64_t timeNs, std::uint16_t code, bool down, std::vector<InputEvent>& out);
  void wheel(std::int64_t timeNs, std::int32_t value, bool hiRes, bool horizontal,
             std::vector<InputEvent>& out);

  DeviceCapabilities caps_;
  std::vector<RawInputEvent> frame_;       // the frame being read, applied at its SYN_REPORT
  std::set<std::uint16_t> held_;           // counted keys and buttons down now
  std::int32_t partialWheel_[2] = {0, 0};  // 1/120 notches not yet whole: vertical, horizontal
  bool dropping_ = false;
  bool needsResync_ = false;
};

// Whether a key code is a keyboard's key rather than a button of a mouse,
// joystick, pad or pen.
bool isKeyboardKey(std::uint16_t code);

}  // namespace vesk
