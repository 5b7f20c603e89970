#pragma once
// The windows in a sway tree (the reply to GET_TREE), frontmost first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/content.h"

namespace vesk {

struct SwayWindow {
  std::int64_t id = 0;  // the container id, stable while the window lives
  std::string title;
  std::string appId;     // native windows: app_id; empty for X11 windows
  std::string x11Class;  // X11 windows through Xwayland: WM_CLASS
  std::string x11Instance;
  std::int32_t pid = 0;  // 0 when sway does not know it
  Rect frame;            // global points (layout coordinates), title bar included
  bool visible = false;  // on a shown workspace and not hidden behind a tab or stack
  std::string output;    // the name of the output whose workspace holds it
};

// Reads a GET_TREE reply. Windows are ordered front to back: outputs in the
// tree's focus order, on each the floating windows topmost first (sway stacks
// later floating windows above earlier ones), then the tiled ones in focus
// order. The scratchpad's windows are left out: they are never on screen
// unless shown, and then they are floating windows of a workspace. Fails on
// text that is not a sway tree.
Result<std::vector<SwayWindow>> parseSwayTree(std::string_view json);

// Where one window is now, by its container id: closed (not in the tree), in
// the scratchpad (kept but never on screen), or on an output's workspace,
// shown or not.
struct SwayWindowPlace {
  enum class State { closed, stashed, placed };
  State state = State::closed;
  SwayWindow window;  // when placed
};

// Reads a GET_TREE reply for the window with this id. Fails on text that is
// not a sway tree.
Result<SwayWindowPlace> findSwayWindow(std::string_view json, std::int64_t id);

}  // namespace vesk
