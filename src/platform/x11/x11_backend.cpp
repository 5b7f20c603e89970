#include "platform/x11/x11_backend.h"

#include "platform/x11/x11_capture_stream.h"
#include "platform/x11/x11_content_source.h"
#include "platform/x11/x11_input_state.h"
#include "platform/x11/x11_screen_access.h"

namespace vesk {

Backend makeX11Backend() {
  return Backend{std::make_unique<X11ScreenAccess>(), std::make_unique<X11ContentSource>(),
                 std::make_unique<X11CaptureService>(),
                 []() -> Result<std::unique_ptr<InputState>> {
                   auto input = X11InputState::open();
                   if (!input) return input.error();
                   return std::unique_ptr<InputState>(std::move(input).value());
                 }};
}

}  // namespace vesk
