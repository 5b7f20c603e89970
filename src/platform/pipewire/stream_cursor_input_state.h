#pragma once
// The input state of a capture through a PipeWire screen cast (GNOME's own,
// or the desktop portal's): the compositor tells an ordinary client where the
// pointer is only through the stream's cursor metadata, so the pointer is the
// one the recording's own stream last showed (nothing while the pointer is
// hidden or off the filmed area), and buttons, keys and scrolling are never
// seen: polling records the pointer track and no actions.

#include <memory>

#include "platform/input_state.h"
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

class StreamCursorInputState final : public InputState {
 public:
  explicit StreamCursorInputState(std::shared_ptr<const StreamCursor> cursor)
      : cursor_(std::move(cursor)) {}

  std::optional<PointerState> pointer() override {
    auto at = cursor_->position();
    if (!at) return std::nullopt;
    return PointerState{at->x, at->y, false, false};
  }
  std::uint32_t keyDownCount() override { return 0; }
  std::uint32_t scrollCount() override { return 0; }

 private:
  std::shared_ptr<const StreamCursor> cursor_;
};

}  // namespace vesk
