/*
 * Assembles the X11 implementations behind the platform-neutral interfaces; capture runs
 * X11CaptureSession as the loop of a shared service.
 */
#include "platform/x11/x11_backend.h"

#include "capture/threaded_capture_stream.h"
#include "platform/x11/x11_capture_session.h"
#include "platform/x11/x11_content_source.h"
#include "platform/x11/x11_input_state.h"
#include "platform/x11/x11_screen_access.h"

namespace vesk {

std::unique_ptr<CaptureService> makeX11CaptureService() {
  return makeLoopCaptureService(&X11CaptureSession::open);
}

Backend makeX11Backend() {
  return Backend{std::make_unique<X11ScreenAccess>(), std::make_unique<X11ContentSource>(),
                 makeX11CaptureService(), []() -> Result<std::unique_ptr<InputState>> {
                   // Opened when the function is called, not when the backend is built, so a
                   // failure here reaches that caller alone.
                   auto input = X11InputState::open();
                   if (!input) return input.error();
                   return std::unique_ptr<InputState>(std::move(input).value());
                 }};
}

}  // namespace vesk
