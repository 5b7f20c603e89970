/*
 * Assembles the backend from its screen access, its content source, a capture service that opens
 * sessions through WlrootsCaptureSession::open, and a function that opens the input state when it
 * is called.
 */
#include "platform/wlroots/wlroots_backend.h"

#include "capture/threaded_capture_stream.h"
#include "platform/kernel_input/compositor_input_state.h"
#include "platform/wlroots/wlroots_capture_session.h"
#include "platform/wlroots/wlroots_content_source.h"
#include "platform/wlroots/wlroots_screen_access.h"

namespace vesk {

Backend makeWlrootsBackend() {
  return Backend{std::make_unique<WlrootsScreenAccess>(), std::make_unique<WlrootsContentSource>(),
                 makeLoopCaptureService(&WlrootsCaptureSession::open),
                 // No protocol tells an ordinary client where the pointer is.
                 [] { return openCompositorInput({}); }};
}

}  // namespace vesk
