#pragma once
// Screen access through the screen-cast portal: granted when the portal offers
// what a recording needs and a choice of screen was saved from its dialog
// (checked without showing anything). request() shows the dialog: the person
// picks a monitor, and its restore token is saved for that display.

#include <optional>
#include <string>

#include "platform/portal/restore_tokens.h"
#include "platform/screen_access.h"

namespace vesk {

class PortalScreenAccess final : public ScreenAccess {
 public:
  explicit PortalScreenAccess(RestoreTokens tokens) : tokens_(std::move(tokens)) {}
  bool preflight() override;
  bool request() override;
  std::optional<std::string> denialReason() override { return reason_; }

 private:
  RestoreTokens tokens_;
  std::optional<std::string> reason_;
};

}  // namespace vesk
