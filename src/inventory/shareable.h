#pragma once
// The one content query every screen-reading command starts from.

#include "platform/content.h"

namespace vesk {

// The code of the error event a failed content query ends a command with.
inline constexpr const char* kPermissionErrorCode = "permission";

// Queries the content once, without retry or cache. On failure the error keeps
// the backend's domain and code, and its message is the complete text of the
// "permission" error event: "Vesk needs the Screen Recording permission. "
// followed by the backend's message.
Result<ShareableContent> shareable(ContentSource& source);

}  // namespace vesk
