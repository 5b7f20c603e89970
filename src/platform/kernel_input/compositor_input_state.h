#pragma once
// The input state of a recording on Wayland: the pointer's position as the
// compositor shows it (a screen cast's cursor metadata on GNOME and KDE;
// nothing on sway, whose IPC has no pointer), and buttons, keys and the wheel
// from the kernel's input devices. A press while the position is unknown is
// no click; typing and scrolling count all the same.

#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/input_state.h"
#include "platform/kernel_input/kernel_input.h"

namespace vesk {

class CompositorInputState final : public InputState {
 public:
  // `position` is empty when the compositor never tells where the pointer is.
  CompositorInputState(std::function<std::optional<Point>()> position,
                       std::unique_ptr<KernelInput> kernel)
      : position_(std::move(position)), kernel_(std::move(kernel)) {}

  PointerState pointer() override {
    return PointerState{position_ ? position_() : std::nullopt, kernel_->readButtons()};
  }
  std::uint32_t keyDownCount() override { return kernel_->keyDownCount(); }
  std::uint32_t scrollCount() override { return kernel_->scrollCount(); }
  ObservedInput observed() const override {
    ObservedInput seen;
    seen.pointer = static_cast<bool>(position_);
    kernel_->describe(seen);
    return seen;
  }

 private:
  std::function<std::optional<Point>()> position_;
  std::unique_ptr<KernelInput> kernel_;
};

// A recording's input state: `position` from the compositor (empty when it
// never tells), the rest from the kernel's devices found where
// kernelInputPlaces() says.
inline Result<std::unique_ptr<InputState>> openCompositorInput(
    std::function<std::optional<Point>()> position) {
  return std::unique_ptr<InputState>(std::make_unique<CompositorInputState>(
      std::move(position), KernelInput::open(kernelInputPlaces())));
}

}  // namespace vesk
