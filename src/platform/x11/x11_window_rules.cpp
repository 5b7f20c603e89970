/*
 * Classifies windows from facts already read, without asking the server. isOrdinaryWindow and
 * isDesktopWindow both go through preferredType, so one type decides for each window and unknown
 * types ahead of it are passed over. isOnScreen ignores the type and goes by mapping, state and
 * desktop.
 */
#include "platform/x11/x11_window_rules.h"

#include <algorithm>

namespace vesk {
namespace {

// The _NET_WM_DESKTOP value of a window shown on all desktops.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// The first type in the window's list that this table knows; EWMH lists them
// in order of preference.
std::optional<xcb_atom_t> preferredType(const X11WindowFacts& window, const X11Atoms& atoms) {
  // Types that are not ordinary must be listed too. A window naming dock, then normal, is a dock;
  // were dock left out, normal would decide.
  const xcb_atom_t known[] = {atoms.netWmWindowTypeDesktop,      atoms.netWmWindowTypeDock,
                              atoms.netWmWindowTypeToolbar,      atoms.netWmWindowTypeMenu,
                              atoms.netWmWindowTypeUtility,      atoms.netWmWindowTypeSplash,
                              atoms.netWmWindowTypeDialog,       atoms.netWmWindowTypeDropdownMenu,
                              atoms.netWmWindowTypePopupMenu,    atoms.netWmWindowTypeTooltip,
                              atoms.netWmWindowTypeNotification, atoms.netWmWindowTypeCombo,
                              atoms.netWmWindowTypeDnd,          atoms.netWmWindowTypeNormal};
  for (xcb_atom_t type : window.types) {
    if (std::find(std::begin(known), std::end(known), type) != std::end(known)) return type;
  }
  return std::nullopt;
}

// Desktop windows count here too: isDesktopWindow tells them apart.
bool isOrdinaryType(xcb_atom_t type, const X11Atoms& atoms) {
  return type == atoms.netWmWindowTypeNormal || type == atoms.netWmWindowTypeDialog ||
         type == atoms.netWmWindowTypeUtility || type == atoms.netWmWindowTypeSplash ||
         type == atoms.netWmWindowTypeDesktop;
}

}  // namespace

bool isOrdinaryWindow(const X11WindowFacts& window, const X11Atoms& atoms) {
  if (window.overrideRedirect) return false;
  auto type = preferredType(window, atoms);
  return !type || isOrdinaryType(*type, atoms);
}

bool isDesktopWindow(const X11WindowFacts& window, const X11Atoms& atoms) {
  // No known type compares unequal to the atom, so such a window is not a desktop window.
  return preferredType(window, atoms) == atoms.netWmWindowTypeDesktop;
}

bool isOnScreen(const X11WindowFacts& window, bool managed, std::optional<uint32_t> currentDesktop,
                const X11Atoms& atoms) {
  if (!window.viewable || !window.inputOutput) return false;
  // Without a window manager nothing keeps the state and desktop properties current, so they are
  // not consulted.
  if (!managed) return true;
  const auto& states = window.states;
  if (std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end()) return false;
  // A desktop number missing on either side counts as on screen.
  return !window.desktop || !currentDesktop || *window.desktop == kAllDesktops ||
         *window.desktop == *currentDesktop;
}

}  // namespace vesk
