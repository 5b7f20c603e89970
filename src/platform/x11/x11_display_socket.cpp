#include "platform/x11/x11_display_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/poll_timeout.h"

namespace vesk {
namespace {

// The X protocol's TCP ports start here: display N listens on 6000 + N.
constexpr int kTcpPortBase = 6000;

// Connects a non-blocking socket of the family to the address, waiting for a
// connection in progress until the deadline; the error is an errno value.
Result<UniqueFd, int> connectTo(int family, const sockaddr* address, socklen_t length,
                                std::chrono::steady_clock::time_point deadline) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), address, length) == 0) return fd;
  if (errno != EINPROGRESS) return errno;
  pollfd writable{fd.get(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&writable, 1, pollTimeout(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return errno;
  if (failure) return failure;
  return fd;
}

Result<UniqueFd, int> connectUnix(const std::string& path, bool abstract,
                                  std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte and is not terminated.
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
  return connectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

Result<UniqueFd> connectTcp(const std::string& host, int display,
                            std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(kTcpPortBase + display);
  const std::string where = host + " port " + port;
  if (int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
    return Error{"the host " + host + " could not be found (" + ::gai_strerror(failed) + ")"};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  int lastError = ECONNREFUSED;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto connected = connectTo(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
    if (connected) {
      // X requests are small and answered one by one: send them at once.
      const int on = 1;
      ::setsockopt(connected->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::move(connected).value();
    }
    lastError = connected.error();
    if (lastError == ETIMEDOUT) break;
  }
  if (lastError == ETIMEDOUT) return Error{"nothing answered at " + where + " in time"};
  return Error{"nothing listens at " + where + " (" + std::strerror(lastError) + ")"};
}

}  // namespace

Result<UniqueFd> connectDisplaySocket(const DisplayAddress& address,
                                      std::chrono::steady_clock::time_point deadline) {
  if (!address.local) return connectTcp(address.host, address.display, deadline);
  const std::string path = localSocketPath(address.display);
  // Linux servers listen on an abstract socket too, which no file permission hides.
  auto connected = connectUnix(path, true, deadline);
  if (!connected) connected = connectUnix(path, false, deadline);
  if (connected) return std::move(connected).value();
  const int failure = connected.error();
  if (address.tcpFallback) {
    if (auto tcp = connectTcp("localhost", address.display, deadline)) {
      return std::move(tcp).value();
    }
  }
  if (failure == EAGAIN) return Error{"the server at " + path + " takes no more connections"};
  return Error{"nothing listens at " + path + " (" + std::strerror(failure) + ")"};
}

}  // namespace vesk
