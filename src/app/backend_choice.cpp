/*
 * Turns a known flag and a deferred query into one of three backend kinds.
 */
#include "app/backend_choice.h"

namespace vesk {

BackendKind chooseBackendKind(bool waylandReachable, const std::function<bool()>& mutterOnBus) {
  if (!waylandReachable) return BackendKind::x11;
  return mutterOnBus() ? BackendKind::gnome : BackendKind::wlroots;
}

}  // namespace vesk
