#include "input/device_capabilities.h"

#include <linux/input-event-codes.h>

namespace vesk {

bool testBit(std::span<const std::uint8_t> bits, unsigned n) {
  return n / 8 < bits.size() && (bits[n / 8] >> (n % 8) & 1) != 0;
}

DeviceCapabilities classifyDevice(std::span<const std::uint8_t> eventTypes,
                                  std::span<const std::uint8_t> keys,
                                  std::span<const std::uint8_t> relativeAxes) {
  DeviceCapabilities caps;
  if (testBit(eventTypes, EV_KEY)) {
    // A power button, a lid's media keys or a headset's buttons are not typing:
    // a keyboard has letters and a space bar.
    caps.keyboard = testBit(keys, KEY_A) && testBit(keys, KEY_Z) && testBit(keys, KEY_SPACE);
    caps.buttons = testBit(keys, BTN_LEFT);
  }
  if (testBit(eventTypes, EV_REL)) {
    caps.wheel = testBit(relativeAxes, REL_WHEEL) || testBit(relativeAxes, REL_HWHEEL);
    caps.hiResWheel = testBit(relativeAxes, REL_WHEEL_HI_RES);
    caps.hiResHWheel = testBit(relativeAxes, REL_HWHEEL_HI_RES);
    caps.wheel = caps.wheel || caps.hiResWheel || caps.hiResHWheel;
  }
  return caps;
}

}  // namespace vesk
