#pragma once
// The naming rules of the desktop portal's requests and sessions, and what
// its answers mean. Every portal call that answers later names, through a
// handle token of the caller's choosing, the object path its Response signal
// comes from; the caller listens there before it calls, so no answer is lost.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

// The portal's one object: every interface, and the root of its request and session paths.
inline constexpr char kPortalDesktopPath[] = "/org/freedesktop/portal/desktop";

// The caller's unique bus name as it appears in portal paths: ":1.42" → "1_42".
std::string portalSenderPart(std::string_view uniqueName);

// Where the Response to a call made with this handle token is emitted.
std::string portalRequestPath(std::string_view uniqueName, std::string_view token);
// The session a CreateSession made with this session handle token opens.
std::string portalSessionPath(std::string_view uniqueName, std::string_view token);

// A fresh token, valid as an object path element and unlikely to repeat:
// "vesk_" and 16 hex digits of randomness.
std::string newPortalToken();

// What a Response code says: 0 → granted (nothing); 1 → the person cancelled
// (an error whose accessRefused is set); 2 or other → the portal failed.
// `what` names the call for the messages.
Status portalResponseError(std::uint32_t code, const std::string& what);

}  // namespace vesk
