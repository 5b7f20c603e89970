/*
 * Wires the portal's parts into one backend around two shared things: the restore tokens, which
 * both the access check and the captures use, and one cursor, which a capture writes and the input
 * state reads.
 */
#include "platform/portal/portal_backend.h"

#include "capture/threaded_capture_stream.h"
#include "platform/kernel_input/compositor_input_state.h"
#include "platform/portal/portal_capture.h"
#include "platform/portal/portal_content_source.h"
#include "platform/portal/portal_screen_access.h"
#include "platform/portal/restore_tokens.h"

namespace vesk {

Backend makePortalBackend() {
  const RestoreTokens tokens(defaultRestoreTokenDirectory());
  // The pointer is what the recording's own stream shows of it.
  auto cursor = std::make_shared<StreamCursor>();
  // The lambdas hold the cursor and tokens by value because they outlive this function; every
  // capture gets the same cursor.
  return Backend{std::make_unique<PortalScreenAccess>(tokens),
                 std::make_unique<PortalContentSource>(),
                 makeLoopCaptureService([cursor, tokens](const ContentFilter& filter,
                                                         const StreamConfiguration& configuration) {
                   return openPortalCapture(filter, configuration, cursor, tokens);
                 }),
                 [cursor] { return openCompositorInput([cursor] { return cursor->position(); }); }};
}

}  // namespace vesk
