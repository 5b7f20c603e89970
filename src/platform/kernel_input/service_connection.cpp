/*
 * Connects to a Unix stream socket and collects bytes until a newline completes the first line,
 * which alone decides the answer. Before a connection exists, failures count as absent, except a
 * permission error, which is a refusal. Once connected, each failure is a refusal with its reason.
 * The descriptor leaves this function only on admission.
 */
#include "platform/kernel_input/service_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/poll_timeout.h"
#include "input/input_wire.h"

namespace vesk {

ServiceAnswer connectToInputService(const std::filesystem::path& socket,
                                    std::chrono::milliseconds patience) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The copy below includes the terminating zero, so a path exactly as long as sun_path no longer
  // fits; it is turned away, not cut to another name.
  if (path.size() >= sizeof address.sun_path) return ServiceAbsent{};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ServiceAbsent{};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    if (errno == EACCES || errno == EPERM)
      return ServiceRefused{"its socket " + path + " may not be used: " + std::strerror(errno) +
                            "."};
    return ServiceAbsent{};
  }

  // Fixed once before the loop: a greeting in pieces or an interrupted poll does not start the
  // wait afresh.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string received;
  for (;;) {
    const auto newline = received.find('\n');
    if (newline != std::string::npos) {
      const WireLine line = parseWireLine(std::string_view(received).substr(0, newline));
      const auto* greeting = std::get_if<WireGreeting>(&line);
      if (!greeting)
        return ServiceRefused{"it answered in a way this recorder does not understand."};
      if (!greeting->admitted) return ServiceRefused{greeting->reason};
      // One recv may bring events along with the greeting; they go to the caller, since the socket
      // will not deliver them again.
      return ServiceAdmitted{std::move(fd), received.substr(newline + 1)};
    }
    pollfd p{fd.get(), POLLIN, 0};
    const int waited = poll(&p, 1, pollTimeout(deadline));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0)
      return ServiceRefused{"it did not answer within " + std::to_string(patience.count()) +
                            " ms."};
    std::array<char, 512> buffer;
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) return ServiceRefused{"it closed the connection without an answer."};
    received.append(buffer.data(), static_cast<std::size_t>(n));
    // Checked before the next search for a newline, so it also counts what follows the greeting.
    // At 4096 bytes one more recv is allowed, which ends the loop with at most 4608.
    if (received.size() > 4096) return ServiceRefused{"its answer was too long."};
  }
}

}  // namespace vesk
