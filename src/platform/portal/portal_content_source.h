#pragma once
// Shareable content where the screen-cast portal films: the displays are the
// Wayland compositor's outputs (wl_output and xdg-output); no window is known,
// since the protocols an ordinary client may use tell neither a window's place
// nor its process.

#include "platform/content.h"

namespace vesk {

class PortalContentSource final : public ContentSource {
 public:
  // Opens its own connection for each query. Fails when the compositor cannot
  // be reached.
  Result<ShareableContent> shareableContent() override;
};

}  // namespace vesk
