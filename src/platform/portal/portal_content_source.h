#pragma once
// Shareable content where the screen-cast portal films: the displays are the
// Wayland compositor's outputs (wl_output and xdg-output). The protocols an
// ordinary client may use tell neither a window's place nor its process, so
// windows are listed only where KWin lets a script read them; elsewhere none.

#include "platform/content.h"

namespace vesk {

class PortalContentSource final : public ContentSource {
 public:
  // Opens its own connections for each query. Fails when the compositor cannot
  // be reached, or KWin runs and does not list its windows.
  Result<ShareableContent> shareableContent() override;
};

}  // namespace vesk
