#pragma once
// Capture streams on GNOME, through mutter's screen cast and PipeWire. Each
// running stream has its own screen-cast session (a monitor, with the pointer
// as cursor metadata) and a capture thread that consumes its PipeWire stream:
// mutter sends a picture only when the screen changed, at most one per
// minimum frame interval, so a still screen delivers nothing and the recorder
// repeats the last picture. Each picture is copied (or scaled, when the
// monitor's pixels are not the picture size) out of mutter's buffer into a
// pool of queueDepth, and the buffer goes back at once. Every buffer's cursor
// metadata goes to the shared StreamCursor, which the input side reads.
//
// mutter films the composited screen, so filters that leave applications
// out or show only some fail to start, and so do window captures: window ids
// come only from the shell's Introspect, which this build does not read.

#include <memory>

#include "platform/capture_stream.h"
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

class GnomeCaptureService final : public CaptureService {
 public:
  explicit GnomeCaptureService(std::shared_ptr<StreamCursor> cursor) : cursor_(std::move(cursor)) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override;

 private:
  std::shared_ptr<StreamCursor> cursor_;
};

}  // namespace vesk
