/*
 * Derives the object paths of portal requests and sessions from the caller's bus name and a token,
 * makes such tokens, and turns response codes into errors.
 */
#include "platform/portal/portal_request.h"

#include <cstdio>
#include <random>

namespace vesk {

std::string portalSenderPart(std::string_view uniqueName) {
  // The leading colon and the dots of a unique name cannot stand in an object path element.
  if (!uniqueName.empty() && uniqueName.front() == ':') uniqueName.remove_prefix(1);
  std::string part(uniqueName);
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

// For ":1.42" and token "t" this gives "/org/freedesktop/portal/desktop/request/1_42/t".
std::string portalRequestPath(std::string_view uniqueName, std::string_view token) {
  return std::string(kPortalDesktopPath) + "/request/" + portalSenderPart(uniqueName) + "/" +
         std::string(token);
}

std::string portalSessionPath(std::string_view uniqueName, std::string_view token) {
  return std::string(kPortalDesktopPath) + "/session/" + portalSenderPart(uniqueName) + "/" +
         std::string(token);
}

std::string newPortalToken() {
  // One generator per thread, seeded at its first use, so calls need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, "vesk_%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Only code 1 sets the refused flag, which tells a person's cancel from a portal failure.
Status portalResponseError(std::uint32_t code, const std::string& what) {
  switch (code) {
    case 0:
      return std::nullopt;
    case 1:
      return Error{"The screen-cast dialog was cancelled (" + what + ").", true};
    default:
      return Error{"The screen-cast portal failed (" + what + ", response " + std::to_string(code) +
                   ")."};
  }
}

}  // namespace vesk
