#pragma once
// Screen access on GNOME: granted when mutter offers its screen cast on the
// session bus and its displays can be read. Any client of the session bus may
// use it, so there is no dialog, and request() runs the same check.

#include "platform/screen_access.h"

namespace vesk {

class GnomeScreenAccess final : public ProbedScreenAccess {
 public:
  GnomeScreenAccess();
};

}  // namespace vesk
