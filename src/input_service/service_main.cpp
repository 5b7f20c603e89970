// vesk-input-service: streams when keys, buttons and the wheel were used, never
// which key, to the recorder of the person at the machine. Started by systemd
// on its socket (vesk-input.socket) as a user of group `input` with no other
// privilege; `--socket PATH` listens itself, for running it by hand.

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "input_service/input_server.h"

namespace {

using vesk::UniqueFd;

constexpr const char* kUsage =
    "usage: vesk-input-service [--devices FOLDER] [--socket PATH]\n"
    "  --devices FOLDER  where the input devices are (default /dev/input)\n"
    "  --socket PATH     listen on PATH instead of the socket systemd passes\n";

UniqueFd listenOn(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // Only a stale socket of ours is replaced, never another kind of file.
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return {};
  // Anyone may ask; logind decides who is answered.
  if (::chmod(path.c_str(), 0666) < 0 || ::listen(fd.get(), 16) < 0) return {};
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path devices = "/dev/input";
  std::string socketPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--devices" && i + 1 < argc) {
      devices = argv[++i];
    } else if (arg == "--socket" && i + 1 < argc) {
      socketPath = argv[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  UniqueFd listener;
  if (!socketPath.empty()) {
    listener = listenOn(socketPath);
    if (!listener.valid()) {
      std::cerr << "vesk-input-service: cannot listen on " << socketPath << ": "
                << std::strerror(errno) << "\n";
      return 1;
    }
  } else if (sd_listen_fds(1) == 1 &&
             sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) > 0) {
    listener = UniqueFd(SD_LISTEN_FDS_START);
  } else {
    std::cerr << "vesk-input-service: no socket: start it through vesk-input.socket, or pass "
                 "--socket PATH\n";
    return 2;
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  UniqueFd stop(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  signal(SIGPIPE, SIG_IGN);

  auto sessions = vesk::LogindSessions::open();
  if (!sessions.ok()) {
    std::cerr << "vesk-input-service: " << sessions.error().message << "\n";
    return 1;
  }
  vesk::InputServer server(std::move(listener), devices, std::move(sessions).value());
  sd_notify(0, "READY=1");
  if (auto failure = server.run(stop.get())) {
    std::cerr << "vesk-input-service: " << failure->message << "\n";
    return 1;
  }
  if (!socketPath.empty()) ::unlink(socketPath.c_str());
  return 0;
}
