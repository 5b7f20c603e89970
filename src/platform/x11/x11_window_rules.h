#pragma once
// How an X11 window maps onto the shared window model: whether it is an
// ordinary application window, a desktop window, on screen.

#include <optional>

#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_window_facts.h"

namespace vesk {

// An ordinary application window: not override-redirect, and its first known
// window type is normal, dialog, utility, splash (or desktop), or it names none.
// Docks, panels, torn-off toolbars and menus, notifications, pop-up menus,
// combo lists, tooltips and drag icons are not.
bool isOrdinaryWindow(const X11WindowFacts& window, const X11Atoms& atoms);

// A window whose preferred type is _NET_WM_WINDOW_TYPE_DESKTOP.
bool isDesktopWindow(const X11WindowFacts& window, const X11Atoms& atoms);

// Viewable, showing something (not input-only), and, under a window manager,
// neither hidden (_NET_WM_STATE_HIDDEN) nor on another desktop than the
// current one. currentDesktop: the window manager's, when one runs and says.
bool isOnScreen(const X11WindowFacts& window, bool managed, std::optional<uint32_t> currentDesktop,
                const X11Atoms& atoms);

}  // namespace vesk
