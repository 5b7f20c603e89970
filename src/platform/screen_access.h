#pragma once
// Whether this process may capture the screen.

#include <optional>
#include <string>

namespace vesk {

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // True when the screen can be captured now; asks nobody.
  virtual bool preflight() = 0;
  // Asks for access where the system has a way to grant it; returns the answer.
  virtual bool request() = 0;
  // Why the last check found no access, when the backend can say; nothing
  // otherwise.
  virtual std::optional<std::string> denialReason() { return std::nullopt; }
};

}  // namespace vesk
