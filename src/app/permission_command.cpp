/*
 * Builds the event from up to three calls on ScreenAccess, preflight, then request, then
 * denialReason, the later ones made only while access is missing.
 */
#include "app/permission_command.h"

namespace vesk {

Event permissionCommand(const Args& args, ScreenAccess& access) {
  bool granted = access.preflight();
  if (!granted && args.flags.count("request")) granted = access.request();
  Event event{{"event", "permission"}, {"screen", granted}};
  if (!granted) {
    if (auto reason = access.denialReason()) event["reason"] = *reason;
  }
  return event;
}

}  // namespace vesk
