/*
 * Lists the windows shown directly under the root, bottom to top as the server returns them, with
 * frame, depth, border and, where known, process id. readWindowStack keeps the viewable ones,
 * clientsOf finds the client inside each, and readWindowFacts is asked about the clients, because
 * a frame belongs to the window manager and would lead to its process. stack, shown and clients
 * share one index, which leads from a client back to its top-level.
 */
#include "platform/x11/x11_window_stack.h"

#include <unordered_map>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_facts.h"

namespace vesk {
namespace {

// Window managers put the client one or two levels below the frame.
constexpr int kClientSearchDepth = 3;

// For each top-level, its client: the first window, breadth first, that
// carries WM_STATE; the top-level itself when none does (no window manager,
// or a window it leaves alone). Each level of all searches is one round trip.
std::vector<xcb_window_t> clientsOf(xcb_connection_t* c, const std::vector<xcb_window_t>& tops,
                                    xcb_atom_t wmState) {
  // XCB_NONE marks a search that has found nothing yet.
  std::vector<xcb_window_t> clients(tops.size(), XCB_NONE);
  struct Look {
    std::size_t index;
    xcb_window_t window;
  };
  std::vector<Look> looking;
  for (std::size_t i = 0; i < tops.size(); ++i) looking.push_back({i, tops[i]});
  // Depth 0 asks the top-level itself, 1 its children and 2 its grandchildren. A client further
  // down is not found, and the top-level stands in for it.
  for (int depth = 0; depth < kClientSearchDepth && !looking.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Look& l : looking) {
      // A length of 0 fetches no data: the reply's type alone tells whether the property exists,
      // and is None when it does not.
      states.push_back(xcb_get_property(c, 0, l.window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      trees.push_back(xcb_query_tree(c, l.window));
    }
    std::vector<Look> next;
    for (std::size_t i = 0; i < looking.size(); ++i) {
      XcbReply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, states[i], nullptr));
      XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, trees[i], nullptr));
      const std::size_t index = looking[i].index;
      // An earlier window of this level may have settled the search. The test comes after both
      // replies are read, so neither is left queued.
      if (clients[index] != XCB_NONE) continue;
      if (state && state->type != XCB_NONE) {
        clients[index] = looking[i].window;
        continue;
      }
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
        next.push_back({index, children[k]});
    }
    looking = std::move(next);
  }
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (clients[i] == XCB_NONE) clients[i] = tops[i];
  }
  return clients;
}

}  // namespace

Result<std::vector<X11TopLevel>> readWindowStack(xcb_connection_t* c, xcb_window_t root,
                                                 const X11Atoms& atoms, bool withClientPids) {
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return connectionLost(c);
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  for (int i = 0; i < count; ++i) {
    attributes.push_back(xcb_get_window_attributes(c, children[i]));
    geometries.push_back(xcb_get_geometry(c, children[i]));
  }
  std::vector<X11TopLevel> stack;
  std::vector<xcb_window_t> shown;
  for (int i = 0; i < count; ++i) {
    XcbReply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, attributes[i], nullptr));
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[i], nullptr));
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
        a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
      continue;
    X11TopLevel top;
    top.window.id = children[i];
    // The parent is the root, so x and y are root coordinates of the border's outer corner. Width
    // 800 with border 1 gives 802.
    top.window.frame = {g->x, g->y, g->width + 2 * g->border_width,
                        g->height + 2 * g->border_width};
    top.depth = g->depth;
    top.border = g->border_width;
    stack.push_back(top);
    shown.push_back(children[i]);
  }
  // Null replies from a lost connection are skipped above like closed windows, so a short stack
  // would otherwise pass for a full one.
  if (xcb_connection_has_error(c)) return connectionLost(c);

  const std::vector<xcb_window_t> clients = clientsOf(c, shown, atoms.wmState);
  auto facts = readWindowFacts(c, root, clients, atoms, withClientPids);
  if (!facts) return facts.error();
  // Keyed by window id, not position: readWindowFacts leaves out clients that are gone, so its
  // list may be shorter than clients. A top-level without a pid here stays in the stack, its
  // processID untouched.
  std::unordered_map<xcb_window_t, std::int32_t> pids;
  for (const X11WindowFacts& f : *facts) {
    if (f.pid) pids[f.id] = *f.pid;
  }
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (auto found = pids.find(clients[i]); found != pids.end())
      stack[i].window.processID = found->second;
  }
  return stack;
}

}  // namespace vesk
