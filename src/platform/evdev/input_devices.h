#pragma once
// Every input device in a folder (/dev/input), followed as devices come and
// go: the folder is watched with inotify and also rescanned on a timer,
// since a node may become readable only after udev set its group. Each
// counted device is read without blocking; a device that goes away counts as
// all its keys and buttons released. One thread owns an instance.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "input/button_holds.h"
#include "input/device_capabilities.h"
#include "input/input_event.h"
#include "platform/evdev/evdev_device.h"

namespace vesk {

class InputDevices {
 public:
  // Watches `folder` and opens what it holds now. Fails only when the folder
  // cannot be watched; unreadable devices are skipped.
  static Result<InputDevices> open(std::filesystem::path folder);

  // Readable when a device has events or the folder changed: poll it, then call process().
  int pollFd() const { return epoll_.get(); }
  // Reads what is ready, without blocking; appends the events of every device, merged.
  void process(std::vector<InputEvent>& out);
  // Opens devices that appeared and drops those that are gone; call it on a timer.
  void rescan(std::vector<InputEvent>& out);

  // What the open devices can tell, together.
  DeviceCapabilities observed() const;

 private:
  struct Open {
    int id;
    EvdevDevice device;
  };
  InputDevices(std::filesystem::path folder, UniqueFd epoll, UniqueFd inotify)
      : folder_(std::move(folder)), epoll_(std::move(epoll)), inotify_(std::move(inotify)) {}
  void drop(std::map<std::string, Open>::iterator it, std::vector<InputEvent>& out);
  void merge(int id, std::vector<InputEvent>& events, std::vector<InputEvent>& out);

  std::filesystem::path folder_;
  UniqueFd epoll_;
  UniqueFd inotify_;
  std::map<std::string, Open> devices_;  // by node name; counted devices only
  std::map<int, std::string> byId_;
  ButtonHolds holds_;
  int nextId_ = 1;
};

// The default time between rescans.
inline constexpr int kInputRescanMs = 2000;

}  // namespace vesk
