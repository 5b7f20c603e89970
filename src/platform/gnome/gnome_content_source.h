#pragma once
// Shareable content on GNOME: displays from mutter's DisplayConfig, and no
// windows. Only the shell's org.gnome.Shell.Introspect lists windows, without
// their place or process (which listing and filming need), and it answers
// only the desktop portal; plain mutter has no such interface at all.

#include "platform/content.h"

namespace vesk {

// Opens its own bus connection for each query. Fails when the session bus
// cannot be reached, mutter offers no screen cast there, or its display
// configuration cannot be read.
class GnomeContentSource final : public ContentSource {
 public:
  Result<ShareableContent> shareableContent() override;
};

}  // namespace vesk
