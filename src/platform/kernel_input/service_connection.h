#pragma once
// A recorder's side of the input service's socket: connect, and read the
// service's answer (admitted, or refused with a reason).

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "base/unique_fd.h"

namespace vesk {

struct ServiceAdmitted {
  UniqueFd fd;         // events follow, one line each
  std::string unread;  // what arrived after the greeting
};
struct ServiceRefused {
  std::string reason;
};
struct ServiceAbsent {};  // nothing listens there: no service is installed

using ServiceAnswer = std::variant<ServiceAdmitted, ServiceRefused, ServiceAbsent>;

// Waits `patience` at most for the greeting.
ServiceAnswer connectToInputService(const std::filesystem::path& socket,
                                    std::chrono::milliseconds patience);

}  // namespace vesk
