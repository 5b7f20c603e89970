#pragma once
// Screen access on a Wayland compositor: granted when the compositor in
// WAYLAND_DISPLAY answers and offers a capture protocol this build knows.
// wlroots compositors have no permission dialog, so request() runs the same
// check and never prompts.

#include "platform/screen_access.h"

namespace vesk {

class WlrootsScreenAccess final : public ProbedScreenAccess {
 public:
  WlrootsScreenAccess();
};

}  // namespace vesk
