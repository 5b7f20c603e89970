#pragma once
// The input state on a wlroots compositor. No protocol lets an ordinary client
// see where the pointer is or what was pressed outside its own windows, so the
// pointer is never known and the counters stay at zero: polling then records
// no pointer track and no actions.

#include "platform/input_state.h"

namespace vesk {

class WlrootsInputState final : public InputState {
 public:
  std::optional<PointerState> pointer() override { return std::nullopt; }
  std::uint32_t keyDownCount() override { return 0; }
  std::uint32_t scrollCount() override { return 0; }
};

}  // namespace vesk
