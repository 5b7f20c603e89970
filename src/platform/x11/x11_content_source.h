#pragma once
// Shareable content from the X server named by DISPLAY.

#include "platform/content.h"

namespace vesk {

// Opens its own connection for each query and closes it after. Fails when
// the display cannot be opened, the connection breaks, or this is a Wayland
// session (XWayland cannot see the native Wayland windows).
class X11ContentSource final : public ContentSource {
 public:
  Result<ShareableContent> shareableContent() override;
};

}  // namespace vesk
