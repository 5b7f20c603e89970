#pragma once
// The atoms the content query and the window painting read, interned in one round trip.

#include <xcb/xcb.h>

#include "base/error.h"

namespace vesk {

struct X11Atoms {
  xcb_atom_t utf8String;
  xcb_atom_t compoundText;
  xcb_atom_t netSupportingWmCheck;
  xcb_atom_t netClientListStacking;
  xcb_atom_t netCurrentDesktop;
  xcb_atom_t netWmName;
  xcb_atom_t netWmPid;
  xcb_atom_t netWmDesktop;
  xcb_atom_t netWmState;
  xcb_atom_t netWmStateHidden;
  xcb_atom_t netFrameExtents;
  xcb_atom_t netWmWindowType;
  xcb_atom_t netWmWindowTypeDesktop;
  xcb_atom_t netWmWindowTypeDock;
  xcb_atom_t netWmWindowTypeToolbar;
  xcb_atom_t netWmWindowTypeMenu;
  xcb_atom_t netWmWindowTypeUtility;
  xcb_atom_t netWmWindowTypeSplash;
  xcb_atom_t netWmWindowTypeDialog;
  xcb_atom_t netWmWindowTypeDropdownMenu;
  xcb_atom_t netWmWindowTypePopupMenu;
  xcb_atom_t netWmWindowTypeTooltip;
  xcb_atom_t netWmWindowTypeNotification;
  xcb_atom_t netWmWindowTypeCombo;
  xcb_atom_t netWmWindowTypeDnd;
  xcb_atom_t netWmWindowTypeNormal;
  xcb_atom_t gtkApplicationId;
  xcb_atom_t kdeNetWmDesktopFile;
  xcb_atom_t edid;
  xcb_atom_t wmState;  // set by a window manager on the client windows it manages
};

// Sends every InternAtom request, then collects the replies. Fails only when
// the connection is lost.
Result<X11Atoms> internAtoms(xcb_connection_t* c);

}  // namespace vesk
