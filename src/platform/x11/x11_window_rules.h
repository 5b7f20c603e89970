#pragma once
// How an X11 window maps onto the shared window model: its layer, whether it
// is a desktop window, whether it is on screen.

#include <optional>

#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_window_facts.h"

namespace vesk {

// Layers, ordered like the common desktop window levels. Only ordinary
// application windows (normal, dialog, utility, splash, or no type) are 0.
enum WindowLayer : int {
  kNormalLayer = 0,
  kTornOffLayer = 3,  // toolbars and menus torn off an application
  kDockLayer = 20,    // docks and panels
  kNotificationLayer = 25,
  kPopUpLayer = 101,  // menus, combo lists, other override-redirect windows
  kTooltipLayer = 102,
  kDragLayer = 500,
};

// From the first window type the window names that is known, and raised to
// the pop-up layer for an override-redirect window of no special type.
int windowLayer(const X11WindowFacts& window, const X11Atoms& atoms);

// A window whose preferred type is _NET_WM_WINDOW_TYPE_DESKTOP.
bool isDesktopWindow(const X11WindowFacts& window, const X11Atoms& atoms);

// Viewable, showing something (not input-only), and, under a window manager,
// neither hidden (_NET_WM_STATE_HIDDEN) nor on another desktop than the
// current one. currentDesktop: the window manager's, when one runs and says.
bool isOnScreen(const X11WindowFacts& window, bool managed, std::optional<uint32_t> currentDesktop,
                const X11Atoms& atoms);

}  // namespace vesk
