#include "platform/x11/x11_window_list.h"

#include <iterator>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_property.h"

namespace vesk {
namespace {

std::optional<xcb_window_t> firstItem(PropertyRequest& request) {
  auto items = request.items();
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

}  // namespace

Result<X11WindowList> listTopLevelWindows(xcb_connection_t* c, xcb_window_t root,
                                          const X11Atoms& atoms) {
  PropertyRequest check(c, root, atoms.netSupportingWmCheck);
  PropertyRequest stacking(c, root, atoms.netClientListStacking);
  PropertyRequest desktop(c, root, atoms.netCurrentDesktop);
  auto treeCookie = xcb_query_tree(c, root);

  // A window manager that has gone leaves its root properties behind; only a
  // check window that still names itself proves one is running.
  auto checkWindow = firstItem(check);
  PropertyRequest selfCheck;
  if (checkWindow) selfCheck = PropertyRequest(c, *checkWindow, atoms.netSupportingWmCheck);
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
  if (!tree) return connectionLost(c);
  const bool wmRunning = checkWindow && firstItem(selfCheck) == checkWindow;
  auto clients = stacking.items();
  auto currentDesktop = firstItem(desktop);

  X11WindowList list;
  if (wmRunning && clients) {
    list.managed = true;
    list.windows.assign(clients->rbegin(), clients->rend());  // the property is bottom to top
    list.currentDesktop = currentDesktop;
  } else {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    list.windows.assign(std::make_reverse_iterator(children + count),
                        std::make_reverse_iterator(children));  // the tree is bottom to top
  }
  if (xcb_connection_has_error(c)) return connectionLost(c);
  return list;
}

}  // namespace vesk
