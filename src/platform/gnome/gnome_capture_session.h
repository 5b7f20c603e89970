#pragma once
// Capture streams on GNOME, through mutter's screen cast and PipeWire. Each
// running stream has its own screen-cast session (a monitor, with the pointer
// as cursor metadata) and a capture thread that consumes its PipeWire stream:
// mutter sends a picture only when the screen changed, at most fps a second,
// so a still screen delivers nothing and the recorder
// repeats the last picture. Each picture is copied (or scaled, when the
// monitor's pixels are not the picture size) out of mutter's buffer into a
// pool of queueDepth, and the buffer goes back at once. Every buffer's cursor
// metadata goes to the shared StreamCursor, which the input side reads.
//
// mutter films the composited screen, so filters that leave applications
// out or show only some fail to start, and so do window captures: window ids
// come only from the shell's Introspect, which this build does not read.
//
// One run of a GNOME capture stream: the screen-cast session, opened on the
// starting thread, and on the capture thread the PipeWire consumer of its
// stream, waited on in poll() together with the session bus and the stop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "capture/threaded_capture_stream.h"
#include "platform/content_filter.h"
#include "platform/gnome/mutter_screencast.h"
#include "platform/pipewire/picture_copier.h"
#include "platform/pipewire/pipewire_stream.h"
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

class GnomeCaptureSession final : public CaptureLoop {
 public:
  // Checks the filter, finds the display's connector and starts mutter's
  // screen cast of it. Fails when the filter asks for what the composited
  // screen cannot give, the display is gone, or mutter refuses.
  static Result<std::unique_ptr<GnomeCaptureSession>> open(const ContentFilter& filter,
                                                           const StreamConfiguration& configuration,
                                                           std::shared_ptr<StreamCursor> cursor);

  Status run(CaptureContext& context) override;

 private:
  GnomeCaptureSession() = default;
  void takePicture(const StreamPicture& picture);
  // Why the capture ends once its stream ended: mutter's own word when the
  // session ended too (mutter went away), else the stream's.
  Error reasonForStreamEnd(const Error& streamError);

  std::unique_ptr<MutterScreenCast> cast_;
  std::unique_ptr<PictureCopier> copier_;
  std::shared_ptr<StreamCursor> cursor_;
  int maxFps_ = 60;

  // While running, on the capture thread.
  CaptureContext* context_ = nullptr;
  bool started_ = false;
  std::optional<Error> failure_;
};

}  // namespace vesk
