#pragma once
// Shareable content on a wlroots compositor (WAYLAND_DISPLAY): displays from
// wl_output and xdg-output, windows from sway's IPC (SWAYSOCK). Without sway's
// IPC no window is known: the protocols an ordinary client may use tell
// neither a window's place nor its process, which listing and filming need.

#include "platform/content.h"

namespace vesk {

// Opens its own connections for each query and closes them after. Fails when
// the compositor cannot be reached, offers no capture protocol this build
// knows (wlr-screencopy 3), or SWAYSOCK is set and sway does not answer.
class WlrootsContentSource final : public ContentSource {
 public:
  Result<ShareableContent> shareableContent() override;
};

// The message for a compositor that offers no capture protocol this build knows.
Error noCaptureProtocol();

}  // namespace vesk
