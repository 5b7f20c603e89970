/*
 * Sends a property request on construction and gives out its value once the reply is in. The
 * object keeps the reply, so bytes() and items() can be called repeatedly, and the pointer from
 * reply() must not outlive it.
 */
#include "platform/x11/x11_property.h"

#include <cstring>

namespace vesk {
namespace {

// Long enough for any title or window list; the reply is only as long as the value.
constexpr uint32_t kMaxPropertyLongs = 1u << 22;

}  // namespace

PropertyRequest::PropertyRequest(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
    : connection_(c),
      cookie_(xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                               kMaxPropertyLongs)),
      waited_(false) {}

const xcb_get_property_reply_t* PropertyRequest::reply() {
  // xcb yields a cookie's reply once. A default-constructed request counts as waited, so its null
  // connection is not used.
  if (!waited_) {
    waited_ = true;
    reply_.reset(xcb_get_property_reply(connection_, cookie_, nullptr));
    // An unset property is answered with type None; dropping that reply leaves callers one null
    // test.
    if (reply_ && reply_->type == XCB_ATOM_NONE) reply_.reset();
  }
  return reply_.get();
}

std::optional<std::string> PropertyRequest::bytes() {
  const auto* r = reply();
  if (!r || r->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(r));
  return std::string(data, static_cast<size_t>(xcb_get_property_value_length(r)));
}

std::optional<std::vector<uint32_t>> PropertyRequest::items() {
  const auto* r = reply();
  if (!r || r->format != 32) return std::nullopt;
  const int length = xcb_get_property_value_length(r);
  // The length is in bytes: 12 make 3 items.
  std::vector<uint32_t> values(static_cast<size_t>(length) / 4);
  if (!values.empty()) std::memcpy(values.data(), xcb_get_property_value(r), values.size() * 4);
  return values;
}

}  // namespace vesk
