/*
 * Assembles the GNOME backend around one shared StreamCursor: every capture it opens is handed
 * that cursor, and the input side asks it for the pointer's position.
 */
#include "platform/gnome/gnome_backend.h"

#include "capture/threaded_capture_stream.h"
#include "platform/gnome/gnome_capture.h"
#include "platform/gnome/gnome_content_source.h"
#include "platform/gnome/gnome_screen_access.h"
#include "platform/kernel_input/compositor_input_state.h"

namespace vesk {

Backend makeGnomeBackend() {
  // The pointer is what the recording's own stream shows of it.
  auto cursor = std::make_shared<StreamCursor>();
  return Backend{std::make_unique<GnomeScreenAccess>(), std::make_unique<GnomeContentSource>(),
                 makeLoopCaptureService([cursor](const ContentFilter& filter,
                                                 const StreamConfiguration& configuration) {
                   // Both closures hold the cursor through a shared pointer, so it outlives this
                   // function whichever of them is destroyed first.
                   return openGnomeCapture(filter, configuration, cursor);
                 }),
                 [cursor] { return openCompositorInput([cursor] { return cursor->position(); }); }};
}

}  // namespace vesk
