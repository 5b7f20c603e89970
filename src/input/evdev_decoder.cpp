/*
 * Turns the raw kernel events of one device into key presses, button changes and wheel notches.
 * feed() gathers a frame and at SYN_REPORT passes it event by event to apply(), which sorts it to
 * key() or wheel(). key() is the one place that changes held_, so live events, resync() and
 * releaseAll() share its rule that only a change of state counts.
 */
#include "input/evdev_decoder.h"

#include <linux/input-event-codes.h>

#include <cstdlib>

namespace vesk {
namespace {

constexpr std::int32_t kHiResPerNotch = 120;
constexpr std::int32_t kKeyReleased = 0;
constexpr std::int32_t kKeyPressed = 1;  // 2 is autorepeat: the same press held

bool counted(const DeviceCapabilities& caps, std::uint16_t code) {
  if (code == BTN_LEFT || code == BTN_RIGHT) return caps.buttons;
  return caps.keyboard && isKeyboardKey(code);
}

}  // namespace

// Codes from BTN_MISC up to KEY_OK are buttons, but keys resume at KEY_OK; the d-pad buttons lie
// inside that upper range, so they are ruled out before it is tested.
bool isKeyboardKey(std::uint16_t code) {
  if (code >= 1 && code < BTN_MISC) return true;
  if (code >= BTN_DPAD_UP && code <= BTN_DPAD_RIGHT) return false;
  return code >= KEY_OK && code < BTN_TRIGGER_HAPPY;
}

void EvdevDecoder::feed(const RawInputEvent& event, std::vector<InputEvent>& out) {
  if (event.type != EV_SYN) {
    if (!dropping_) frame_.push_back(event);
    return;
  }
  if (event.code == SYN_DROPPED) {
    frame_.clear();
    dropping_ = true;
  } else if (event.code == SYN_REPORT) {
    if (dropping_) {
      dropping_ = false;
      needsResync_ = true;
    }
    // After a drop frame_ is empty here, since feed() stored nothing while dropping_ was set.
    for (const auto& e : frame_) apply(e, out);
    frame_.clear();
  }
}

void EvdevDecoder::apply(const RawInputEvent& event, std::vector<InputEvent>& out) {
  if (event.type == EV_KEY && counted(caps_, event.code)) {
    if (event.value == kKeyPressed || event.value == kKeyReleased)
      key(event.timeNs, event.code, event.value == kKeyPressed, out);
  } else if (event.type == EV_REL) {
    switch (event.code) {
      case REL_WHEEL:
        wheel(event.timeNs, event.value, false, false, out);
        break;
      case REL_HWHEEL:
        wheel(event.timeNs, event.value, false, true, out);
        break;
      case REL_WHEEL_HI_RES:
        wheel(event.timeNs, event.value, true, false, out);
        break;
      case REL_HWHEEL_HI_RES:
        wheel(event.timeNs, event.value, true, true, out);
        break;
      default:
        break;
    }
  }
}

void EvdevDecoder::key(std::int64_t timeNs, std::uint16_t code, bool down,
                       std::vector<InputEvent>& out) {
  const bool wasDown = held_.contains(code);
  if (down == wasDown) return;
  if (down) {
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  InputKind kind;
  if (code == BTN_LEFT) {
    kind = down ? InputKind::LeftDown : InputKind::LeftUp;
  } else if (code == BTN_RIGHT) {
    kind = down ? InputKind::RightDown : InputKind::RightUp;
  } else if (down) {
    kind = InputKind::KeyPress;
  } else {
    return;  // a key's release is not logged
  }
  out.push_back(InputEvent{timeNs, kind, 0});
}

void EvdevDecoder::wheel(std::int64_t timeNs, std::int32_t value, bool hiRes, bool horizontal,
                         std::vector<InputEvent>& out) {
  // A high-resolution wheel also sends the legacy notch events; count one of the two.
  const bool deviceHiRes = horizontal ? caps_.hiResHWheel : caps_.hiResWheel;
  // Each axis picks its own source: a device with REL_WHEEL_HI_RES but no REL_HWHEEL_HI_RES has
  // its vertical wheel counted in 120ths and its horizontal one in whole notches.
  if (hiRes != deviceHiRes || !caps_.wheel) return;
  std::int32_t notches = value;
  if (hiRes) {
    std::int32_t& partial = partialWheel_[horizontal ? 1 : 0];
    // Turning back starts afresh: a little back and forth is no notch.
    if ((partial > 0 && value < 0) || (partial < 0 && value > 0)) partial = 0;
    // With 50 left over, a value of 80 makes 130: one notch goes out and 10 stays. Division
    // truncates toward zero, so -130 likewise gives -1 and keeps -10.
    partial += value;
    notches = partial / kHiResPerNotch;
    partial -= notches * kHiResPerNotch;
  }
  if (notches == 0) return;
  out.push_back(InputEvent{
      timeNs, horizontal ? InputKind::WheelHorizontal : InputKind::WheelVertical, notches});
}

void EvdevDecoder::resync(std::span<const std::uint8_t> heldKeys, std::int64_t timeNs,
                          std::vector<InputEvent>& out) {
  needsResync_ = false;
  // A copy, because key() erases from held_ while the loop runs.
  const std::set<std::uint16_t> before = held_;
  for (std::uint16_t code : before) {
    if (!testBit(heldKeys, code)) key(timeNs, code, false, out);
  }
  for (unsigned code = 0; code < heldKeys.size() * 8 && code <= KEY_MAX; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    // counted() must be asked here, as key() takes whatever code it is given; the loop above needs
    // no such test, since held_ has only counted codes.
    if (testBit(heldKeys, code) && counted(caps_, c)) key(timeNs, c, true, out);
  }
}

void EvdevDecoder::releaseAll(std::int64_t timeNs, std::vector<InputEvent>& out) {
  frame_.clear();
  const std::set<std::uint16_t> before = held_;
  for (std::uint16_t code : before) key(timeNs, code, false, out);
}

}  // namespace vesk
