/*
 * Finds out which optional features the server has. Presence is asked for both extensions first,
 * then the version of each one present, and both requests of a step are sent before the first
 * reply is awaited. An absent or older extension leaves its flag false and is not an error.
 */
#include "platform/x11/x11_extensions.h"

#include <xcb/randr.h>
#include <xcb/res.h>

#include "platform/x11/x11_connection.h"

namespace vesk {
namespace {

// The minor number counts only when the majors are equal: 2.0 satisfies 1.5, 1.4 does not.
bool atLeast(uint32_t major, uint32_t minor, uint32_t wantMajor, uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

Result<X11Extensions> queryExtensions(xcb_connection_t* c) {
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  // These replies belong to the connection's cache and must not be freed, unlike the version
  // replies below.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (xcb_connection_has_error(c)) return connectionLost(c);

  // RandR answers in the dialect of the version a client announced, so the
  // version query must come before any monitor request.
  X11Extensions extensions;
  const bool hasRandr = randr && randr->present;
  const bool hasRes = res && res->present;
  xcb_randr_query_version_cookie_t randrCookie{};
  xcb_res_query_version_cookie_t resCookie{};
  // xcb shuts the connection down when a request goes to an absent extension, hence the presence
  // test.
  if (hasRandr) randrCookie = xcb_randr_query_version(c, 1, 5);
  if (hasRes) resCookie = xcb_res_query_version(c, 1, 2);
  if (hasRandr) {
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, randrCookie, nullptr));
    if (!version) return connectionLost(c);
    extensions.randrMonitors = atLeast(version->major_version, version->minor_version, 1, 5);
  }
  if (hasRes) {
    XcbReply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(c, resCookie, nullptr));
    if (!version) return connectionLost(c);
    extensions.resClientIds = atLeast(version->server_major, version->server_minor, 1, 2);
  }
  return extensions;
}

}  // namespace vesk
