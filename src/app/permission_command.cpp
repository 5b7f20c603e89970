#include "app/permission_command.h"

namespace vesk {

Event permissionCommand(const Args& args, ScreenAccess& access) {
  bool granted = access.preflight();
  if (!granted && args.flags.count("request")) granted = access.request();
  return Event{{"event", "permission"}, {"screen", granted}};
}

}  // namespace vesk
