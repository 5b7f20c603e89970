#include "activity/polling_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk {
namespace {

// A sample is worth keeping when either axis moved by more than this (points).
constexpr double kMovementThreshold = 0.05;
// At most this many key times per tick, however far the counter moved.
constexpr std::uint32_t kMaxKeysPerTick = 8;

}  // namespace

void PollingState::readBaseline(InputState& input) {
  lastKeyCount = input.keyDownCount();
  lastScrollCount = input.scrollCount();
}

void PollingState::poll(InputState& input, const Clock& clock, Point origin) {
  const double t = clock.now();
  const PointerState pointer = input.pointer();
  std::optional<Point> at;
  if (pointer.position) at = Point{pointer.position->x - origin.x, pointer.position->y - origin.y};

  bool buttonChanged = false;
  if (pointer.buttons) {
    const std::pair<const char*, bool> buttons[] = {{"left", pointer.buttons->left},
                                                    {"right", pointer.buttons->right}};
    for (const auto& [name, down] : buttons) {
      bool& previous = wasDown[name];
      if (down == previous) continue;
      buttonChanged = true;
      previous = down;
      if (down) {
        // A press whose place is unknown is no click.
        if (!at) continue;
        openClick[name] = static_cast<std::int64_t>(clicks.size());
        clicks.push_back(Click{name, t, std::nullopt, at->x, at->y});
      } else if (auto open = openClick.find(name); open != openClick.end()) {
        clicks[static_cast<std::size_t>(open->second)].up = t;
        openClick.erase(open);
      }
    }
  }

  // Each axis on its own, strictly: no distance and no time limit.
  if (at && (samples.empty() || buttonChanged ||
             std::abs(at->x - samples.back().x) > kMovementThreshold ||
             std::abs(at->y - samples.back().y) > kMovementThreshold)) {
    samples.push_back(PointerSample{t, at->x, at->y});
  }

  const std::uint32_t keys = input.keyDownCount();
  if (keys != lastKeyCount) {
    const std::uint32_t pressed = keys - lastKeyCount;  // modulo 2^32: the counter wraps
    keyTimes.insert(keyTimes.end(), std::min(pressed, kMaxKeysPerTick), t);
    lastKeyCount = keys;
  }

  const std::uint32_t scrolls = input.scrollCount();
  if (scrolls != lastScrollCount) {
    scrollTimes.push_back(t);
    lastScrollCount = scrolls;
  }
}

}  // namespace vesk
