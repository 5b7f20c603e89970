/*
 * Talks to sway over a Unix stream socket, one blocking request and reply at a time. A connection
 * is made from an explicit path or the environment, and the object then owns the descriptor. A
 * request frames and sends its message, reads the fixed-size header, checks it, and only then
 * reads as many payload bytes as the header announces. Failures come back as Error values, with
 * the errno text where a system call failed.
 */
#include "platform/sway/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/poll_timeout.h"

namespace vesk {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = 14;  // magic, length, type
// A tree of a few hundred windows is well under a megabyte; anything far
// beyond is not sway speaking.
constexpr std::uint32_t kMaxPayload = 64u << 20;

Error socketError(const std::string& what) {
  return Error{"sway's IPC socket " + what + ": " + std::strerror(errno)};
}

}  // namespace

std::string swayIpcFrame(std::uint32_t type, std::string_view payload) {
  std::string frame(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  frame.append(reinterpret_cast<const char*>(&length), sizeof length);
  frame.append(reinterpret_cast<const char*>(&type), sizeof type);
  frame.append(payload);
  return frame;
}

Result<std::unique_ptr<SwayIpc>> SwayIpc::connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes: with Linux's
  // 108-byte sun_path, 107 characters is the longest accepted.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Error{"sway's IPC socket path is not usable: \"" + path + "\""};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return socketError("could not be created");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return socketError(path + " could not be reached");
  }
  return std::unique_ptr<SwayIpc>(new SwayIpc(std::move(fd)));
}

Result<std::unique_ptr<SwayIpc>> SwayIpc::connectFromEnvironment() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return Error{"SWAYSOCK is not set."};
  return connect(path);
}

Result<std::string> SwayIpc::request(std::uint32_t type, std::string_view payload,
                                     std::chrono::milliseconds timeout) {
  // One deadline is shared by the header and payload reads, so the payload gets no fresh timeout
  // of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string frame = swayIpcFrame(type, payload);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // A stream socket may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an EPIPE error; without it SIGPIPE would by default kill the process.
    ssize_t n = ::send(fd_.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return socketError("refused a request");
    sent += static_cast<std::size_t>(n);
  }
  char header[kHeaderSize];
  if (Status failed = readExactly(header, sizeof header, deadline)) return *failed;
  if (std::string_view(header, kMagic.size()) != kMagic) {
    return Error{"sway's IPC socket answered with something other than an i3-ipc message."};
  }
  std::uint32_t length = 0;
  std::uint32_t replyType = 0;
  // The magic fills bytes 0 to 5, the length 6 to 9 and the type 10 to 13.
  std::memcpy(&length, header + 6, sizeof length);
  std::memcpy(&replyType, header + 10, sizeof replyType);
  // Checked before the allocation below, so a bogus length cannot demand up to 4 GiB.
  if (length > kMaxPayload) return Error{"sway's IPC reply is implausibly large."};
  std::string reply(length, '\0');
  if (Status failed = readExactly(reply.data(), reply.size(), deadline)) return *failed;
  // Compared only after the payload is consumed, which leaves the stream at a message boundary
  // even when the types differ.
  if (replyType != type) return Error{"sway's IPC socket answered another request."};
  return reply;
}

Status SwayIpc::readExactly(char* bytes, std::size_t size,
                            std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  // An empty payload skips the loop and succeeds without polling.
  while (got < size) {
    pollfd fd{fd_.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return socketError("could not be waited on");
    if (ready == 0) return Error{"sway did not answer on its IPC socket in time."};
    ssize_t n = ::recv(fd_.get(), bytes + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return socketError("broke");
    if (n == 0) return Error{"sway closed its IPC socket."};
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace vesk
