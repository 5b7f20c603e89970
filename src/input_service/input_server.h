#pragma once
// The input service's one loop: it admits clients on its listening socket
// (the peer's credentials, then logind), reads the input devices while any
// client is admitted, streams their sanitised events to each client, and
// closes a client whose session stops being active. Single-threaded; nothing
// here locks.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "input/input_event.h"
#include "input/session_admission.h"
#include "input_service/logind_sessions.h"
#include "platform/evdev/input_devices.h"

namespace vesk {

class InputServer {
 public:
  InputServer(UniqueFd listener, std::filesystem::path devicesFolder, LogindSessions sessions)
      : listener_(std::move(listener)),
        devicesFolder_(std::move(devicesFolder)),
        sessions_(std::move(sessions)) {}

  // Serves until `stopFd` becomes readable (a signalfd for SIGTERM) or the
  // system bus is lost.
  Status run(int stopFd);

 private:
  struct Client {
    UniqueFd fd;
    pid_t pid = 0;
    uid_t uid = 0;
    std::string pending;  // what the socket did not take yet
  };

  void accept();
  Admission check(const Client& client);
  void recheckAll();
  void broadcast(const std::vector<InputEvent>& events);
  // False when the client is to go: it fell too far behind or hung up.
  bool send(Client& client, const std::string& text);
  bool flush(Client& client);
  void openDevicesIfNeeded();

  UniqueFd listener_;
  std::filesystem::path devicesFolder_;
  LogindSessions sessions_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::unique_ptr<InputDevices> devices_;  // open only while someone is admitted
};

}  // namespace vesk
