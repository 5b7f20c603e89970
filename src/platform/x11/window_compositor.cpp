#include "platform/x11/window_compositor.h"

#include <xcb/composite.h>

#include <algorithm>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extensions.h"

namespace vesk {
namespace {

// NameWindowPixmap came with Composite 0.2.
Status checkComposite(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
  if (xcb_connection_has_error(c)) return connectionLost(c);
  const Error missing{
      "The X server has no Composite extension (0.2 or later), which filming only some "
      "applications' windows needs."};
  if (!composite || !composite->present) return missing;
  XcbReply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!version) {
    if (xcb_connection_has_error(c)) return connectionLost(c);
    return missing;
  }
  if (version->major_version == 0 && version->minor_version < 2) return missing;
  return std::nullopt;
}

bool isStructureEvent(std::uint8_t type) {
  switch (type) {
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::unique_ptr<WindowCompositor>> WindowCompositor::create(xcb_connection_t* c,
                                                                   const xcb_screen_t& screen,
                                                                   ContentFilter filter,
                                                                   PixelRect area,
                                                                   bool withDamage) {
  if (Status missing = checkComposite(c)) return *missing;
  auto atoms = internAtoms(c);
  if (!atoms) return atoms.error();
  auto extensions = queryExtensions(c);
  if (!extensions) return extensions.error();
  std::unique_ptr<WindowCompositor> compositor(new WindowCompositor(
      c, std::move(filter), area, withDamage, *atoms, extensions->resClientIds));
  compositor->root_ = screen.root;
  compositor->depth_ = screen.root_depth;

  // Following starts before the first reading of the list, so no change goes unseen.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen.root, XCB_CW_EVENT_MASK, &events);
  // Automatic redirection by several clients at once is allowed; ours ends with our connection.
  xcb_composite_redirect_subwindows(c, screen.root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);

  compositor->canvas_ = xcb_generate_id(c);
  xcb_create_pixmap(c, screen.root_depth, compositor->canvas_, screen.root,
                    static_cast<std::uint16_t>(area.width),
                    static_cast<std::uint16_t>(area.height));
  compositor->gc_ = xcb_generate_id(c);
  // Black to paint on; no exposure events for the copies.
  const std::uint32_t values[] = {screen.black_pixel, 0};
  xcb_create_gc(c, compositor->gc_, compositor->canvas_,
                XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  XcbReply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!sync) return connectionLost(c);
  return compositor;
}

WindowCompositor::WindowCompositor(xcb_connection_t* c, ContentFilter filter, PixelRect area,
                                   bool withDamage, X11Atoms atoms, bool withClientPids)
    : connection_(c),
      filter_(std::move(filter)),
      area_(area),
      withDamage_(withDamage),
      atoms_(atoms),
      withClientPids_(withClientPids) {}

WindowCompositor::~WindowCompositor() {
  while (!pictures_.empty()) drop(pictures_.begin()->first);
  if (gc_ != XCB_NONE) xcb_free_gc(connection_, gc_);
  if (canvas_ != XCB_NONE) xcb_free_pixmap(connection_, canvas_);
  xcb_composite_unredirect_subwindows(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(connection_);
}

bool WindowCompositor::noteEvent(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (!isStructureEvent(type)) return false;
  stale_ = true;
  // A picture named before an unmap or a resize shows the window as it was: name it again.
  switch (type) {
    case XCB_UNMAP_NOTIFY:
      drop(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
      break;
    case XCB_DESTROY_NOTIFY:
      drop(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    case XCB_REPARENT_NOTIFY:
      drop(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window);
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      auto picture = pictures_.find(configure.window);
      if (picture != pictures_.end() &&
          (picture->second.width != configure.width + 2 * configure.border_width ||
           picture->second.height != configure.height + 2 * configure.border_width)) {
        drop(configure.window);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

Result<bool> WindowCompositor::update() {
  bool changed = false;
  if (stale_) {
    auto stack = readWindowStack(connection_, root_, atoms_, withClientPids_);
    if (!stack) return stack.error();
    stale_ = false;
    stack_ = std::move(stack).value();
    std::vector<StackedWindow> paintable;
    for (const X11TopLevel& top : stack_) {
      // Copies keep the pixels as they are, so only windows of the canvas's depth can be painted.
      if (top.depth == depth_) paintable.push_back(top.window);
    }
    PaintPlan plan = paintPlan(paintable, filter_, area_);
    changed = plan != plan_;
    plan_ = std::move(plan);
    std::vector<xcb_window_t> unpainted;
    for (const auto& [window, picture] : pictures_) {
      const bool painted =
          std::any_of(plan_.steps.begin(), plan_.steps.end(),
                      [window = window](const PaintStep& s) { return s.window == window; });
      if (!painted) unpainted.push_back(window);
    }
    for (xcb_window_t window : unpainted) drop(window);
  }
  for (const PaintStep& step : plan_.steps) {
    if (pictures_.count(step.window)) continue;
    auto top = std::find_if(stack_.begin(), stack_.end(),
                            [&](const X11TopLevel& t) { return t.window.id == step.window; });
    if (top == stack_.end()) continue;
    name(*top);
    changed = true;
  }
  if (xcb_connection_has_error(connection_)) return connectionLost(connection_);
  return changed;
}

void WindowCompositor::name(const X11TopLevel& window) {
  Picture picture;
  picture.width = window.window.frame.width;
  picture.height = window.window.frame.height;
  picture.pixmap = xcb_generate_id(connection_);
  // A window gone by now makes this fail with an error event, which nobody
  // reads; its destruction is on its way as an event too.
  xcb_composite_name_window_pixmap(connection_, window.window.id, picture.pixmap);
  if (withDamage_) {
    picture.damage = xcb_generate_id(connection_);
    xcb_damage_create(connection_, picture.damage, window.window.id,
                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  }
  pictures_[window.window.id] = picture;
}

void WindowCompositor::drop(xcb_window_t window) {
  auto found = pictures_.find(window);
  if (found == pictures_.end()) return;
  xcb_free_pixmap(connection_, found->second.pixmap);
  if (found->second.damage != XCB_NONE) xcb_damage_destroy(connection_, found->second.damage);
  pictures_.erase(found);
}

std::uint32_t WindowCompositor::paint() {
  xcb_connection_t* c = connection_;
  const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(area_.width),
                            static_cast<std::uint16_t>(area_.height)};
  const std::uint32_t first = xcb_poly_fill_rectangle(c, canvas_, gc_, 1, &all).sequence;
  for (const PaintStep& step : plan_.steps) {
    auto picture = pictures_.find(step.window);
    if (picture == pictures_.end()) continue;
    xcb_copy_area(c, picture->second.pixmap, canvas_, gc_, static_cast<std::int16_t>(step.sourceX),
                  static_cast<std::int16_t>(step.sourceY), static_cast<std::int16_t>(step.target.x),
                  static_cast<std::int16_t>(step.target.y),
                  static_cast<std::uint16_t>(step.target.width),
                  static_cast<std::uint16_t>(step.target.height));
  }
  return first;
}

std::optional<std::pair<int, int>> WindowCompositor::contentOrigin(xcb_drawable_t drawable) const {
  if (!pictures_.count(drawable)) return std::nullopt;
  auto top = std::find_if(stack_.begin(), stack_.end(),
                          [&](const X11TopLevel& t) { return t.window.id == drawable; });
  if (top == stack_.end()) return std::nullopt;
  return std::pair{top->window.frame.x + top->border, top->window.frame.y + top->border};
}

}  // namespace vesk
