/*
 * Decides what becomes of a filmed picture from the window's current place. A closed window ends
 * the recording and an invisible one hides the picture; otherwise the target output is found and
 * the region recomputed there. Any difference in output or position means a move, and no
 * difference leaves the default action, show.
 */
#include "platform/sway/sway_window_follow.h"

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

// Raising hi to at least lo keeps std::clamp defined when the region is larger than the output:
// 800 wide with 1000 filmed gives hi = -200, and the result is 0.
int clampInt(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(v, double(lo), double(std::max(lo, hi))));
}

WindowFollow ending(std::string reason) {
  WindowFollow follow;
  follow.action = WindowFollow::Action::end;
  follow.reason = std::move(reason);
  return follow;
}

}  // namespace

OutputRegion followedRegion(const OutputRegion& filmed, const Rect& frame, const Rect& output) {
  OutputRegion next = filmed;
  // Global to output-local: a frame at x 2900.5 on an output at 1920, 1920 wide, gives 980; with
  // 1280 filmed the limit is 640, so x becomes 640.
  next.x = clampInt(std::floor(frame.x - output.x), 0, int(output.width) - filmed.width);
  next.y = clampInt(std::floor(frame.y - output.y), 0, int(output.height) - filmed.height);
  return next;
}

WindowFollow followWindow(const SwayWindowPlace& place, const OutputRegion& filmed,
                          const OutputPlace& current, const std::vector<OutputPlace>& outputs) {
  using State = SwayWindowPlace::State;
  if (place.state == State::closed) return ending("The filmed window was closed.");
  WindowFollow follow;
  if (place.state == State::stashed || !place.window.visible) {
    follow.action = WindowFollow::Action::hide;
    return follow;
  }
  const SwayWindow& window = place.window;
  const OutputPlace* target = &current;
  if (window.output != current.name) {
    auto it = std::find_if(outputs.begin(), outputs.end(),
                           [&](const OutputPlace& o) { return o.name == window.output; });
    if (it == outputs.end()) return ending("The filmed window moved to a display that is gone.");
    if (it->scale != current.scale || it->transform != current.transform) {
      return ending("The filmed window moved to a display of another scale or turn (" + it->name +
                    "), where its pictures would have another size.");
    }
    if (it->logical.width < filmed.width || it->logical.height < filmed.height) {
      return ending("The filmed window moved to a display too small to hold its pictures (" +
                    it->name + ").");
    }
    target = &*it;
  }
  follow.region = followedRegion(filmed, window.frame, target->logical);
  follow.output = target->name;
  // followedRegion keeps the filmed size, so the regions can differ only in position.
  if (target != &current || follow.region != filmed) follow.action = WindowFollow::Action::move;
  return follow;
}

}  // namespace vesk
