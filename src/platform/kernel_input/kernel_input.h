#pragma once
// Buttons, keys and the wheel from the kernel's input devices, for a
// recording on Wayland, where no compositor tells an ordinary client about
// other clients' input. Through the input service when one answers (it
// checks that the recorder belongs to the person at the machine), else
// straight from the devices when this process may read them (a member of
// group `input` already holds that access), else nothing. A thread of its
// own reads them into a tally polling reads.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "input/input_tally.h"
#include "platform/evdev/input_devices.h"
#include "platform/input_state.h"

namespace vesk {

struct KernelInputPlaces {
  std::filesystem::path socket;   // the input service's
  std::filesystem::path devices;  // the device nodes
};

// VESK_INPUT_SOCKET and VESK_INPUT_DEVICES when set, else the installed
// service's socket and /dev/input.
KernelInputPlaces kernelInputPlaces();

class KernelInput {
 public:
  // Never fails: without a way to the devices it sees nothing and says why.
  static std::unique_ptr<KernelInput> open(const KernelInputPlaces& places);
  ~KernelInput();
  KernelInput(const KernelInput&) = delete;
  KernelInput& operator=(const KernelInput&) = delete;

  // Buttons down now or pressed since the last read; nothing when unseen.
  std::optional<PointerButtons> readButtons();
  std::uint32_t keyDownCount() const { return tally_.keyDownCount(); }
  std::uint32_t scrollCount() const { return tally_.scrollCount(); }
  // `observed` with buttons, keys and wheel filled in.
  void describe(ObservedInput& observed) const;

 private:
  KernelInput() = default;
  void readService(int fd, std::string unread);
  void readDevices(InputDevices devices);

  InputTally tally_;
  bool buttons_ = false;
  bool keys_ = false;
  bool wheel_ = false;
  std::string note_;
  UniqueFd stop_;  // an eventfd: written to end the thread
  std::thread reader_;
};

}  // namespace vesk
