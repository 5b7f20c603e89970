#pragma once
// Whether this process may capture the screen.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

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

// Access on a system without a dialog: granted when `probe` finds nothing
// in the way, whose error is then the reason; request() runs the same check.
class ProbedScreenAccess : public ScreenAccess {
 public:
  explicit ProbedScreenAccess(std::function<Status()> probe) : probe_(std::move(probe)) {}
  bool preflight() override {
    Status failed = probe_();
    reason_ = failed ? std::optional(failed->message) : std::nullopt;
    return !failed;
  }
  bool request() override { return preflight(); }
  std::optional<std::string> denialReason() override { return reason_; }

 private:
  std::function<Status()> probe_;
  std::optional<std::string> reason_;
};

}  // namespace vesk
