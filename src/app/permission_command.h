#pragma once
// The permission command: may this process capture the screen?

#include "platform/screen_access.h"
#include "protocol/args.h"
#include "protocol/output.h"

namespace vesk {

// The "permission" event: access as it stands, or, with the flag "request",
// as the request leaves it. The request is made only when access is missing.
// Without access, "reason" says why when the backend can tell.
Event permissionCommand(const Args& args, ScreenAccess& access);

}  // namespace vesk
