#pragma once
// Reading window properties: request now, read the reply later, so many
// requests share one round trip.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace vesk {

class PropertyRequest {
 public:
  PropertyRequest() = default;
  // Any type, the whole value.
  PropertyRequest(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property);

  // The reply; nothing when the property is unset, the window is gone, or no
  // request was sent. Waits for it on the first call only.
  const xcb_get_property_reply_t* reply();

  // The value as bytes (format 8).
  std::optional<std::string> bytes();
  // The value as 32-bit items (format 32: CARDINAL, WINDOW, ATOM).
  std::optional<std::vector<uint32_t>> items();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_get_property_cookie_t cookie_{};
  bool waited_ = true;
  XcbReply<xcb_get_property_reply_t> reply_;
};

}  // namespace vesk
