#pragma once
// Which of a device's events a recording counts, decided from the event and
// code bits the device reports (EVIOCGBIT) and nothing else: test devices
// served through FUSE are regular files with no udev or sysfs entry.

#include <cstdint>
#include <span>

namespace vesk {

struct DeviceCapabilities {
  bool keyboard = false;    // has the keys of a typing keyboard; its presses count as typing
  bool buttons = false;     // a pointer's left (and maybe right) button
  bool wheel = false;       // REL_WHEEL or REL_HWHEEL
  bool hiResWheel = false;  // REL_WHEEL_HI_RES: the wheel counted in 1/120 notches
  bool hiResHWheel = false;

  bool counted() const { return keyboard || buttons || wheel; }
  bool operator==(const DeviceCapabilities&) const = default;
};

// From the bitmaps EVIOCGBIT fills, as bytes in the kernel's layout (bit n
// is byte n/8, bit n%8): the event types, the EV_KEY codes and the EV_REL
// codes. Shorter bitmaps read as zero beyond their end.
DeviceCapabilities classifyDevice(std::span<const std::uint8_t> eventTypes,
                                  std::span<const std::uint8_t> keys,
                                  std::span<const std::uint8_t> relativeAxes);

// Bit `n` of a kernel bitmap; false beyond its end.
bool testBit(std::span<const std::uint8_t> bits, unsigned n);

}  // namespace vesk
