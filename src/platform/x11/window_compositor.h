#pragma once
// Paints what a filter that picks applications shows into a server-side
// pixmap of the filmed area's size (the canvas), from each top-level
// window's own picture. The top-level windows are redirected automatically
// through X Composite, which keeps the screen as it was (and lives beside a
// compositing window manager) while giving every window a picture of its
// own, covered parts included. The window list follows the structure events
// of the root; each painted window's drawing is reported through DAMAGE.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "capture/capture_plan.h"
#include "capture/paint_plan.h"
#include "platform/content_filter.h"
#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_window_stack.h"

namespace vesk {

class WindowCompositor {
 public:
  // Redirects the top-level windows of screen's root and starts following
  // them. withDamage: the DAMAGE extension is ready on c, so each painted
  // window gets a DAMAGE object reporting raw rectangles. Fails when the
  // server has no Composite extension, or the connection is lost.
  static Result<std::unique_ptr<WindowCompositor>> create(xcb_connection_t* c,
                                                          const xcb_screen_t& screen,
                                                          ContentFilter filter, PixelRect area,
                                                          bool withDamage);
  ~WindowCompositor();
  WindowCompositor(const WindowCompositor&) = delete;
  WindowCompositor& operator=(const WindowCompositor&) = delete;

  // The canvas, as a drawable to read pictures from at (0, 0).
  xcb_drawable_t canvas() const { return canvas_; }

  // Takes note of a structure event of the root's children; false for any
  // other event.
  bool noteEvent(const xcb_generic_event_t& event);
  // Reads the window list again when the events said it changed, and names
  // the pictures of newly painted windows. True when the next painting may
  // differ for it (other windows, other places, new pictures).
  Result<bool> update();
  // Paints black, then the windows of the plan, into the canvas. Returns the
  // sequence number of the first request: drawing the server handled before
  // it is in the painting.
  std::uint32_t paint();

  // Where the contents of a painted window start on the screen (inside its
  // border), to place its damage reports; nothing for other drawables.
  std::optional<std::pair<int, int>> contentOrigin(xcb_drawable_t drawable) const;

 private:
  // The picture of one painted window, named while it was mapped at one size.
  struct Picture {
    xcb_pixmap_t pixmap = XCB_NONE;
    xcb_damage_damage_t damage = XCB_NONE;
    int width = 0;
    int height = 0;
  };

  WindowCompositor(xcb_connection_t* c, ContentFilter filter, PixelRect area, bool withDamage,
                   X11Atoms atoms, bool withClientPids);
  void drop(xcb_window_t window);
  void name(const X11TopLevel& window);

  xcb_connection_t* connection_;  // outlives the compositor
  const ContentFilter filter_;
  const PixelRect area_;
  const bool withDamage_;
  const X11Atoms atoms_;
  const bool withClientPids_;
  xcb_window_t root_ = XCB_NONE;
  std::uint8_t depth_ = 0;  // the canvas's, the screen's
  xcb_pixmap_t canvas_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;

  bool stale_ = true;  // the window list changed since it was read
  std::vector<X11TopLevel> stack_;
  PaintPlan plan_;
  std::unordered_map<xcb_window_t, Picture> pictures_;
};

}  // namespace vesk
