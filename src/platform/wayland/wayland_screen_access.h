#pragma once
// Screen access on a Wayland compositor: granted when the compositor in
// WAYLAND_DISPLAY answers and offers a capture protocol this build knows.
// wlroots compositors have no permission dialog, so request() runs the same
// check and never prompts.

#include <optional>
#include <string>

#include "platform/screen_access.h"

namespace vesk {

class WaylandScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override;
  bool request() override { return preflight(); }
  std::optional<std::string> denialReason() override { return reason_; }

 private:
  std::optional<std::string> reason_;
};

}  // namespace vesk
