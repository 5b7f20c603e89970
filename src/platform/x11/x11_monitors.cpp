/*
 * Turns the server's active RandR monitors into displays and screens. A first pass sends the name
 * and EDID requests for every monitor and a second collects the replies, so more monitors do not
 * mean more round trips. A missing name or EDID reply costs only that text, while a broken
 * connection fails the whole read.
 */
#include "platform/x11/x11_monitors.h"

#include <xcb/randr.h>

#include <optional>
#include <string>

#include "base/text_encoding.h"
#include "platform/x11/edid.h"
#include "platform/x11/x11_connection.h"

namespace vesk {
namespace {

// The EDID base block holds the name; extension blocks are not needed.
constexpr uint32_t kEdidBaseBlockLongs = 128 / 4;

// What the first pass learns of a monitor, with the cookies whose replies the second pass must
// read.
struct MonitorInfo {
  uint32_t displayID;
  Rect bounds;
  bool primary;
  xcb_get_atom_name_cookie_t nameCookie;
  std::vector<xcb_randr_get_output_property_cookie_t> edidCookies;
};

// Reads one EDID reply. An output without the property answers with format 0, so the format test
// drops it as well.
std::optional<std::string> edidName(xcb_connection_t* c,
                                    xcb_randr_get_output_property_cookie_t cookie) {
  XcbReply<xcb_randr_get_output_property_reply_t> reply(
      xcb_randr_get_output_property_reply(c, cookie, nullptr));
  if (!reply || reply->format != 8) return std::nullopt;
  const uint8_t* data = xcb_randr_get_output_property_data(reply.get());
  const int length = xcb_randr_get_output_property_data_length(reply.get());
  // At format 8 the length counts bytes, at most the 32 * 4 = 128 asked for.
  return edidMonitorName(std::vector<uint8_t>(data, data + length));
}

// Empty when no reply came, which leaves the screen unnamed unless an EDID named it.
std::string atomName(xcb_connection_t* c, xcb_get_atom_name_cookie_t cookie) {
  XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
  if (!reply) return {};
  // Atom names are Latin-1 by the protocol.
  return latin1ToUtf8(std::string(xcb_get_atom_name_name(reply.get()),
                                  static_cast<size_t>(xcb_get_atom_name_name_length(reply.get()))));
}

}  // namespace

Result<X11Monitors> readMonitors(xcb_connection_t* c, xcb_window_t root, const X11Atoms& atoms) {
  // The last argument, 1, limits the answer to active monitors.
  XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return connectionLost(c);

  std::vector<MonitorInfo> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
    const int outputCount = xcb_randr_monitor_info_outputs_length(m);
    MonitorInfo info{outputCount > 0 ? outputs[0] : m->name,
                     Rect{double(m->x), double(m->y), double(m->width), double(m->height)},
                     m->primary != 0,
                     xcb_get_atom_name(c, m->name),
                     {}};
    for (int i = 0; i < outputCount; ++i) {
      info.edidCookies.push_back(xcb_randr_get_output_property(
          c, outputs[i], atoms.edid, XCB_GET_PROPERTY_TYPE_ANY, 0, kEdidBaseBlockLongs, 0, 0));
    }
    monitors.push_back(std::move(info));
  }

  X11Monitors result;
  std::optional<uint32_t> primary;
  for (const auto& m : monitors) {
    // The first monitor marked primary wins; with none, mainDisplayOf gets an empty optional.
    if (m.primary && !primary) primary = m.displayID;
    std::optional<std::string> name;
    // Every cookie is read even after a name is found, because an unread reply would stay queued
    // in the connection. The first name found is kept.
    for (const auto& cookie : m.edidCookies) {
      auto found = edidName(c, cookie);
      if (found && !name) name = std::move(found);
    }
    std::string monitorName = atomName(c, m.nameCookie);
    result.displays.push_back(Display{m.displayID, m.bounds, m.bounds.width});
    result.screens.push_back(Screen{m.displayID, name ? *name : monitorName});
  }
  // Failed replies are tolerated above, so without this test a connection lost midway would pass
  // for monitors that have no names.
  if (xcb_connection_has_error(c)) return connectionLost(c);
  result.mainDisplayID = mainDisplayOf(result.displays, primary);
  return result;
}

}  // namespace vesk
