#pragma once
// Shareable content on GNOME: displays from mutter's DisplayConfig. Windows
// come from org.gnome.Shell.Introspect where the shell grants it to this
// process; plain mutter has no such interface, and then no window is listed.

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
