/*
 * Reads window facts in passes, so that the waiting grows with round trips and not with the number
 * of windows. readWindowFacts sends the requests for all windows, then has collect turn each
 * window's replies into one record, dropping windows that are gone. collect also hands back a
 * parent for each window whose frame is still unknown; useFrameWindows climbs from there and
 * overwrites the rectangle. A null reply is taken as a missing window or property, so a lost
 * connection is tested for separately after each pass.
 */
#include "platform/x11/x11_window_facts.h"

#include <xcb/res.h>

#include "base/text_encoding.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_property.h"

namespace vesk {
namespace {

// The requests for one window, sent before any reply is read.
struct Pending {
  xcb_window_t id;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  // Where the window's own (0, 0) lies on the root. The x and y of the geometry reply are relative
  // to the parent, so they would be wrong for a reparented window.
  xcb_translate_coordinates_cookie_t position;
  xcb_query_tree_cookie_t tree;
  // Empty when the caller did not ask for client pids; collect then relies on _NET_WM_PID alone.
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
  PropertyRequest netWmName, wmName, wmClass, netWmPid, windowType, state, desktop, frameExtents,
      gtkApplicationId, kdeDesktopFile;
};

Pending sendRequests(xcb_connection_t* c, xcb_window_t root, xcb_window_t id, const X11Atoms& atoms,
                     bool askClientPid) {
  // Values go to fields by position. A field added to Pending needs its request at the same place
  // here, and two swapped properties would still compile.
  Pending p{id,
            xcb_get_window_attributes(c, id),
            xcb_get_geometry(c, id),
            xcb_translate_coordinates(c, id, root, 0, 0),
            xcb_query_tree(c, id),
            std::nullopt,
            PropertyRequest(c, id, atoms.netWmName),
            PropertyRequest(c, id, XCB_ATOM_WM_NAME),
            PropertyRequest(c, id, XCB_ATOM_WM_CLASS),
            PropertyRequest(c, id, atoms.netWmPid),
            PropertyRequest(c, id, atoms.netWmWindowType),
            PropertyRequest(c, id, atoms.netWmState),
            PropertyRequest(c, id, atoms.netWmDesktop),
            PropertyRequest(c, id, atoms.netFrameExtents),
            PropertyRequest(c, id, atoms.gtkApplicationId),
            PropertyRequest(c, id, atoms.kdeNetWmDesktopFile)};
  if (askClientPid) {
    // Any resource id names the client that made it, so the window's id is enough to ask for that
    // client's pid.
    const xcb_res_client_id_spec_t spec{id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    p.clientIds = xcb_res_query_client_ids(c, 1, &spec);
  }
  return p;
}

// Text in the encoding its type names: STRING is Latin-1, and so is
// COMPOUND_TEXT as long as it switches no character set; the rest is taken
// as UTF-8 and repaired where broken.
std::optional<std::string> textOf(PropertyRequest& property, const X11Atoms& atoms) {
  auto raw = property.bytes();
  if (!raw) return std::nullopt;
  const xcb_atom_t type = property.reply()->type;
  if (type == XCB_ATOM_STRING || type == atoms.compoundText) return latin1ToUtf8(*raw);
  return repairedUtf8(*raw);
}

// Makes empty text count as absent, so that the next source gets its turn.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The property holds unsigned 32-bit items. Zero and values above INT32_MAX are refused, so the
// cast cannot give a negative pid: 0x80000000 yields nothing.
std::optional<int32_t> firstAsPid(PropertyRequest& property) {
  auto items = property.items();
  if (!items || items->empty() || items->front() == 0 || items->front() > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(items->front());
}

// The local process id the server knows for the window's client. A window
// nobody owns belongs to client 0, the server itself: no process of ours.
std::optional<int32_t> clientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie,
                                 xcb_window_t window) {
  XcbReply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(c, cookie, nullptr));
  // The mask covers the bits a client picks for itself; the bits above it name the client. With a
  // mask of 0x1fffff, window 0x2400007 leaves 0x2400000, a client, while 0x50 leaves 0, the
  // server.
  if (!reply || (window & ~xcb_get_setup(c)->resource_id_mask) == 0) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
       xcb_res_client_id_value_next(&it)) {
    // Skips entries of another kind and entries without a value, since the value is dereferenced
    // below.
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
        xcb_res_client_id_value_value_length(it.data) < 1) {
      continue;
    }
    const uint32_t pid = *xcb_res_client_id_value_value(it.data);
    if (pid > 0 && pid <= INT32_MAX) return static_cast<int32_t>(pid);
  }
  return std::nullopt;
}

// For "xterm\0XTerm\0" end is 5 and classEnd is 11, so the class is the 5 characters from 6.
// Without a first NUL the whole value is the instance and the class stays unset; without the last
// one the class runs to the end.
void splitWmClass(const std::string& value, X11WindowFacts& facts) {
  // "instance\0class\0"
  const size_t end = value.find('\0');
  facts.classInstance = value.substr(0, end);
  if (end == std::string::npos) return;
  const size_t classEnd = value.find('\0', end + 1);
  facts.className =
      value.substr(end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1);
}

// Reads the replies of one window; nothing when the window is gone.
// frameParent: where to look for its frame window, 0 when the frame is known.
std::optional<X11WindowFacts> collect(xcb_connection_t* c, Pending& p, const X11Atoms& atoms,
                                      xcb_window_t& frameParent) {
  // All replies are fetched before a missing one ends the function: a reply left unread would stay
  // queued in the connection.
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, p.attributes, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> position(
      xcb_translate_coordinates_reply(c, p.position, nullptr));
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, p.tree, nullptr));
  std::optional<int32_t> resPid;
  if (p.clientIds) resPid = clientPid(c, *p.clientIds, p.id);

  X11WindowFacts facts;
  facts.id = p.id;
  auto netWmName = textOf(p.netWmName, atoms);
  auto wmName = textOf(p.wmName, atoms);
  // An empty _NET_WM_NAME gives way to WM_NAME, even to an empty one. With no WM_NAME it is kept,
  // so a title set to nothing stays "" and is not reported as absent.
  facts.title = nonEmpty(netWmName) ? netWmName : wmName ? wmName : netWmName;
  if (auto wmClass = textOf(p.wmClass, atoms)) splitWmClass(*wmClass, facts);
  facts.desktopAppId = nonEmpty(textOf(p.gtkApplicationId, atoms));
  auto kdeDesktopFile = nonEmpty(textOf(p.kdeDesktopFile, atoms));
  if (!facts.desktopAppId) facts.desktopAppId = kdeDesktopFile;
  // The server's answer wins, because _NET_WM_PID is only what the client wrote about itself.
  facts.pid = resPid ? resPid : firstAsPid(p.netWmPid);
  if (auto types = p.windowType.items()) facts.types = *types;
  if (auto states = p.state.items()) facts.states = *states;
  if (auto desktop = p.desktop.items(); desktop && !desktop->empty()) {
    facts.desktop = desktop->front();
  }
  auto extents = p.frameExtents.items();

  // These four exist for every living window, so one missing means the window went away.
  // Properties may be absent and do not count.
  if (!attributes || !geometry || !position || !tree) return std::nullopt;
  facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  facts.inputOutput = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  facts.overrideRedirect = attributes->override_redirect != 0;
  const double border = geometry->border_width;
  // The translated position is the corner inside the border, so the frame starts one border
  // further out and grows by two. Position (100, 50), size 300x200 and border 2 give (98, 48) and
  // 304x204.
  facts.frame = Rect{position->dst_x - border, position->dst_y - border,
                     geometry->width + 2 * border, geometry->height + 2 * border};
  frameParent = tree->parent;
  // The order is left, right, top, bottom. Extents 1, 1, 24, 1 turn a 300x200 rectangle at (100,
  // 50) into 302x225 at (99, 26). Four zeros also count as a known frame.
  if (extents && extents->size() == 4) {
    const double left = (*extents)[0], right = (*extents)[1];
    const double top = (*extents)[2], bottom = (*extents)[3];
    facts.frame = Rect{facts.frame.x - left, facts.frame.y - top, facts.frame.width + left + right,
                       facts.frame.height + top + bottom};
    frameParent = 0;  // the frame is known
  }
  return facts;
}

// For windows a window manager has reparented without telling the frame
// extents: the frame window is the ancestor that is a child of the root.
// Walks all of them up one level per round trip, then reads the frames.
void useFrameWindows(xcb_connection_t* c, xcb_window_t root, std::vector<X11WindowFacts>& facts,
                     std::vector<xcb_window_t>& parents) {
  // One climb: index is the window's place in facts, ancestor the window to ask about next.
  struct Walk {
    size_t index;
    xcb_window_t ancestor;
  };
  std::vector<Walk> walking, found;
  for (size_t i = 0; i < facts.size(); ++i) {
    // A parent of 0 means the extents gave the frame. A parent that is the root means the window
    // is top-level itself, so its own rectangle stands.
    if (parents[i] != 0 && parents[i] != root) walking.push_back({i, parents[i]});
  }
  while (!walking.empty()) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (const Walk& w : walking) cookies.push_back(xcb_query_tree(c, w.ancestor));
    std::vector<Walk> next;
    for (size_t i = 0; i < walking.size(); ++i) {
      // A walk ends at a child of the root or at a null reply. On a lost connection all replies
      // are null, so the loop still ends and the caller reports the loss.
      XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookies[i], nullptr));
      if (!tree) continue;  // the frame went away: keep the client's own rectangle
      if (tree->parent == root) {
        found.push_back(walking[i]);
      } else {
        next.push_back({walking[i].index, tree->parent});
      }
    }
    walking = std::move(next);
  }
  std::vector<xcb_get_geometry_cookie_t> cookies;
  for (const Walk& w : found) cookies.push_back(xcb_get_geometry(c, w.ancestor));
  for (size_t i = 0; i < found.size(); ++i) {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, cookies[i], nullptr));
    if (!g) continue;
    const double border = g->border_width;
    // The frame is a child of the root, so x and y are already root coordinates. They name the
    // outer corner of the border, so only the size grows.
    facts[found[i].index].frame =
        Rect{double(g->x), double(g->y), g->width + 2 * border, g->height + 2 * border};
  }
}

}  // namespace

Result<std::vector<X11WindowFacts>> readWindowFacts(xcb_connection_t* c, xcb_window_t root,
                                                    const std::vector<xcb_window_t>& windows,
                                                    const X11Atoms& atoms, bool withClientPids) {
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t id : windows)
    pending.push_back(sendRequests(c, root, id, atoms, withClientPids));

  std::vector<X11WindowFacts> facts;
  // parents[i] belongs to facts[i]: both are filled together, and only for windows that still
  // exist.
  std::vector<xcb_window_t> parents;
  for (Pending& p : pending) {
    xcb_window_t parent = 0;
    if (auto f = collect(c, p, atoms, parent)) {
      facts.push_back(std::move(*f));
      parents.push_back(parent);
    }
  }
  // A lost connection makes every window look gone; without this test an empty list would pass for
  // success.
  if (xcb_connection_has_error(c)) return connectionLost(c);
  useFrameWindows(c, root, facts, parents);
  // Here the loss would show only as frames left at the client's own rectangle.
  if (xcb_connection_has_error(c)) return connectionLost(c);
  return facts;
}

}  // namespace vesk
