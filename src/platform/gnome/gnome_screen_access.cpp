#include "platform/gnome/gnome_screen_access.h"

#include "platform/gnome/gnome_content_source.h"

namespace vesk {

bool GnomeScreenAccess::preflight() {
  auto content = GnomeContentSource().shareableContent();
  if (!content) {
    reason_ = content.error().message;
    return false;
  }
  reason_.reset();
  return true;
}

}  // namespace vesk
