/*
 * Resolves a table that pairs each atom name with the field its id goes to. Requests and replies
 * walk the table in the same order, so a cookie belongs to the row with its index. Waiting for a
 * reply inside the first loop would cost a round trip per name.
 */
#include "platform/x11/x11_atoms.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace vesk {

Result<X11Atoms> internAtoms(xcb_connection_t* c) {
  X11Atoms atoms{};
  // Each row points into the local struct above, so the pointers hold only until this call
  // returns. A field left without a row would keep the zero of the initialiser, which is
  // XCB_ATOM_NONE.
  const std::vector<std::pair<xcb_atom_t*, const char*>> names = {
      {&atoms.utf8String, "UTF8_STRING"},
      {&atoms.compoundText, "COMPOUND_TEXT"},
      {&atoms.netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
      {&atoms.netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&atoms.netCurrentDesktop, "_NET_CURRENT_DESKTOP"},
      {&atoms.netWmName, "_NET_WM_NAME"},
      {&atoms.netWmPid, "_NET_WM_PID"},
      {&atoms.netWmDesktop, "_NET_WM_DESKTOP"},
      {&atoms.netWmState, "_NET_WM_STATE"},
      {&atoms.netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
      {&atoms.netFrameExtents, "_NET_FRAME_EXTENTS"},
      {&atoms.netWmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&atoms.netWmWindowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&atoms.netWmWindowTypeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&atoms.netWmWindowTypeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
      {&atoms.netWmWindowTypeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
      {&atoms.netWmWindowTypeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
      {&atoms.netWmWindowTypeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
      {&atoms.netWmWindowTypeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
      {&atoms.netWmWindowTypeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
      {&atoms.netWmWindowTypePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
      {&atoms.netWmWindowTypeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
      {&atoms.netWmWindowTypeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
      {&atoms.netWmWindowTypeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
      {&atoms.netWmWindowTypeDnd, "_NET_WM_WINDOW_TYPE_DND"},
      {&atoms.netWmWindowTypeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&atoms.gtkApplicationId, "_GTK_APPLICATION_ID"},
      {&atoms.kdeNetWmDesktopFile, "_KDE_NET_WM_DESKTOP_FILE"},
      {&atoms.edid, "EDID"},
      {&atoms.wmState, "WM_STATE"},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& [atom, name] : names) {
    // The 0 (only_if_exists) makes the server create a name it does not know yet, so an id comes
    // back even if no client has used it. The length excludes the terminating zero: 4 for "EDID".
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    // One missing reply fails the whole call: a partly filled struct is never handed out.
    if (!reply) return connectionLost(c);
    *names[i].first = reply->atom;
  }
  return atoms;
}

}  // namespace vesk
