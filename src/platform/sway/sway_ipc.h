#pragma once
// A client of sway's IPC socket (the path in SWAYSOCK): i3-ipc framed
// messages, "i3-ipc", a 32-bit length and a 32-bit type in host order, then
// a JSON payload. Requests wait for their reply with a deadline on poll().

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vesk {

// Message types this project asks for.
inline constexpr std::uint32_t kSwayGetTree = 4;

// The framing of one message, for tests and for the socket code alike.
std::string swayIpcFrame(std::uint32_t type, std::string_view payload);

class SwayIpc {
 public:
  // Connects to the socket at path; the error says why not.
  static Result<std::unique_ptr<SwayIpc>> connect(const std::string& path);
  // Connects to SWAYSOCK; fails when it is unset or unreachable.
  static Result<std::unique_ptr<SwayIpc>> connectFromEnvironment();

  // Sends one request and returns the payload of its reply; fails when sway
  // does not answer within the timeout or the socket breaks.
  Result<std::string> request(std::uint32_t type, std::string_view payload,
                              std::chrono::milliseconds timeout = std::chrono::seconds(2));

 private:
  explicit SwayIpc(UniqueFd fd) : fd_(std::move(fd)) {}
  Status readExactly(char* bytes, std::size_t size, std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
};

}  // namespace vesk
