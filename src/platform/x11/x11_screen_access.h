#pragma once
// Screen access on X11: granted when the display in DISPLAY opens and the root
// window's pixels can be read. X11 has no permission dialog, so request() runs
// the same check and never prompts.

#include "platform/screen_access.h"

namespace vesk {

class X11ScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override;
  bool request() override { return preflight(); }
};

}  // namespace vesk
