#pragma once
// One kernel input device, opened read-only and never grabbed: other readers
// (the compositor first of all) see every event as before. Its event times
// are set to CLOCK_MONOTONIC, the clock recordings use.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "input/device_capabilities.h"
#include "input/evdev_decoder.h"
#include "input/input_event.h"

namespace vesk {

class EvdevDevice {
 public:
  // Fails when the node cannot be opened or answers no evdev query.
  static Result<EvdevDevice> open(const std::filesystem::path& node);

  int fd() const { return fd_.get(); }
  const DeviceCapabilities& capabilities() const { return caps_; }

  // Reads everything queued without blocking and appends what it means.
  // False once the device is gone; its held keys and buttons are then released.
  bool readAvailable(std::vector<InputEvent>& out);

 private:
  EvdevDevice(UniqueFd fd, DeviceCapabilities caps)
      : fd_(std::move(fd)), caps_(caps), decoder_(caps) {}

  UniqueFd fd_;
  DeviceCapabilities caps_;
  EvdevDecoder decoder_;
};

}  // namespace vesk
