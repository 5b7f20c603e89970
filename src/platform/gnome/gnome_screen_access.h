#pragma once
// Screen access on GNOME: granted when mutter offers its screen cast on the
// session bus. Any client of the session bus may use it, so there is no
// dialog, and request() runs the same check.

#include <optional>
#include <string>

#include "platform/screen_access.h"

namespace vesk {

class GnomeScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override;
  bool request() override { return preflight(); }
  std::optional<std::string> denialReason() override { return reason_; }

 private:
  std::optional<std::string> reason_;
};

}  // namespace vesk
