/*
 * Assembles the backend from its screen access, its content source, a capture service that opens
 * sessions through WaylandCaptureSession::open, and a function that makes a new input state each
 * time it is called.
 */
#include "platform/wayland/wlroots_backend.h"

#include "capture/threaded_capture_stream.h"
#include "platform/wayland/wayland_capture_session.h"
#include "platform/wayland/wayland_content_source.h"
#include "platform/wayland/wayland_input_state.h"
#include "platform/wayland/wayland_screen_access.h"

namespace vesk {

Backend makeWlrootsBackend() {
  return Backend{std::make_unique<WaylandScreenAccess>(), std::make_unique<WaylandContentSource>(),
                 makeLoopCaptureService(&WaylandCaptureSession::open),
                 []() -> Result<std::unique_ptr<InputState>> {
                   return std::unique_ptr<InputState>(std::make_unique<WaylandInputState>());
                 }};
}

}  // namespace vesk
