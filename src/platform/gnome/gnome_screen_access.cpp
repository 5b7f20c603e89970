/*
 * Grants screen access when a whole content query succeeds; the displays it found are dropped and
 * only an error is passed on.
 */
#include "platform/gnome/gnome_screen_access.h"

#include "platform/gnome/gnome_content_source.h"

namespace vesk {
namespace {

Status probe() {
  auto content = GnomeContentSource().shareableContent();
  if (!content) return content.error();
  return std::nullopt;
}

}  // namespace

GnomeScreenAccess::GnomeScreenAccess() : ProbedScreenAccess(probe) {}

}  // namespace vesk
