#pragma once
// The one content query every screen-reading command starts from.

#include "platform/content.h"
#include "protocol/command_failure.h"

namespace vesk {

// Queries the content once, without retry or cache. Whatever the backend's
// error, the failure is the "permission" one, its message the fixed text
// "Vesk needs the Screen Recording permission. " followed by the backend's.
Result<ShareableContent, CommandFailure> shareable(ContentSource& source);

}  // namespace vesk
