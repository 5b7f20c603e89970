#include "platform/x11/x11_window_rules.h"

#include <algorithm>

namespace vesk {
namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// The first type in the window's list that this table knows; EWMH lists them
// in order of preference.
std::optional<xcb_atom_t> preferredType(const X11WindowFacts& window, const X11Atoms& atoms) {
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

int layerOfType(xcb_atom_t type, const X11Atoms& atoms) {
  if (type == atoms.netWmWindowTypeDock) return kDockLayer;
  if (type == atoms.netWmWindowTypeToolbar || type == atoms.netWmWindowTypeMenu)
    return kTornOffLayer;
  if (type == atoms.netWmWindowTypeNotification) return kNotificationLayer;
  if (type == atoms.netWmWindowTypeDropdownMenu || type == atoms.netWmWindowTypePopupMenu ||
      type == atoms.netWmWindowTypeCombo) {
    return kPopUpLayer;
  }
  if (type == atoms.netWmWindowTypeTooltip) return kTooltipLayer;
  if (type == atoms.netWmWindowTypeDnd) return kDragLayer;
  return kNormalLayer;
}

}  // namespace

int windowLayer(const X11WindowFacts& window, const X11Atoms& atoms) {
  auto type = preferredType(window, atoms);
  const int layer = type ? layerOfType(*type, atoms) : kNormalLayer;
  if (layer == kNormalLayer && window.overrideRedirect) return kPopUpLayer;
  return layer;
}

bool isDesktopWindow(const X11WindowFacts& window, const X11Atoms& atoms) {
  return preferredType(window, atoms) == atoms.netWmWindowTypeDesktop;
}

bool isOnScreen(const X11WindowFacts& window, bool managed, std::optional<uint32_t> currentDesktop,
                const X11Atoms& atoms) {
  if (!window.viewable || !window.inputOutput) return false;
  if (!managed) return true;
  const auto& states = window.states;
  if (std::find(states.begin(), states.end(), atoms.netWmStateHidden) != states.end()) return false;
  return !window.desktop || !currentDesktop || *window.desktop == kAllDesktops ||
         *window.desktop == *currentDesktop;
}

}  // namespace vesk
