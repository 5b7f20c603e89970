/*
 * Builds one snapshot of displays, screens, windows and applications over a connection that lives
 * only for the call. Atoms and extensions are read first because the monitor and window reads
 * depend on them. The first step that fails ends the query with its error, so a partial snapshot
 * is not returned. The window facts are then filtered and tied to their applications in memory.
 */
#include "platform/x11/x11_content_source.h"

#include "platform/x11/x11_application.h"
#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extensions.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_window_facts.h"
#include "platform/x11/x11_window_list.h"
#include "platform/x11/x11_window_rules.h"

namespace vesk {
namespace {

// The on-screen windows without desktop windows, each with the application it names.
void addWindows(const std::vector<X11WindowFacts>& facts, const X11WindowList& list,
                const X11Atoms& atoms, ShareableContent& content) {
  // These point into facts, which must stay unchanged until the function ends.
  std::vector<const X11WindowFacts*> shown;
  for (const X11WindowFacts& f : facts) {
    if (!isDesktopWindow(f, atoms) && isOnScreen(f, list.managed, list.currentDesktop, atoms)) {
      shown.push_back(&f);
    }
  }
  content.applications = applicationsOf(shown);
  for (const X11WindowFacts* f : shown) {
    Window window;
    window.windowID = f->id;
    window.frame = f->frame;
    window.title = f->title;
    window.windowLayer = isOrdinaryWindow(*f, atoms) ? 0 : 1;
    window.isOnScreen = true;
    for (const Application& app : content.applications) {
      // A window whose process id matches no application keeps the default owningApplication.
      if (app.processID == f->pid) window.owningApplication = applicationOf(*f, app);
    }
    content.windows.push_back(std::move(window));
  }
}

}  // namespace

Result<ShareableContent> X11ContentSource::shareableContent() {
  if (isWaylandSession()) {
    return Error{
        "X11 screen capture is not available in a Wayland session: XWayland cannot "
        "see the native Wayland windows."};
  }
  auto display = openDisplay();
  if (!display) return display.error();
  // Borrowed: display owns the connection and closes it on every return below.
  xcb_connection_t* c = display->connection.get();
  const xcb_window_t root = display->screen->root;

  auto atoms = internAtoms(c);
  if (!atoms) return atoms.error();
  auto extensions = queryExtensions(c);
  if (!extensions) return extensions.error();

  ShareableContent content;
  // Without RandR 1.5 the displays and screens stay empty and the query goes on to the windows.
  if (extensions->randrMonitors) {
    auto monitors = readMonitors(c, root, *atoms);
    if (!monitors) return monitors.error();
    content.displays = std::move(monitors->displays);
    content.screens = std::move(monitors->screens);
    content.mainDisplayID = monitors->mainDisplayID;
  }
  auto list = listTopLevelWindows(c, root, *atoms);
  if (!list) return list.error();
  auto facts = readWindowFacts(c, root, list->windows, *atoms, extensions->resClientIds);
  if (!facts) return facts.error();
  addWindows(*facts, *list, *atoms, content);
  return content;
}

}  // namespace vesk
