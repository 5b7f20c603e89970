#pragma once
// The capture of a screen cast's PipeWire node, whoever runs the cast. The
// producer sends a picture only when the screen changed, at most fps a second,
// so a still screen delivers nothing and the recorder repeats the last
// picture. Each picture is copied (or scaled, when the node's pixels are not
// the picture size) out of the producer's buffer into a pool of queueDepth,
// and the buffer goes back at once. Every buffer's cursor metadata goes to the
// shared StreamCursor, which the input side reads.
//
// One run: on the capture thread, the PipeWire consumer of the node, waited on
// in poll() together with the session and the stop.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "capture/threaded_capture_stream.h"
#include "platform/capture_stream.h"
#include "platform/pipewire/expected_source.h"
#include "platform/pipewire/picture_copier.h"
#include "platform/pipewire/pipewire_stream.h"
#include "platform/pipewire/screen_cast_session.h"
#include "platform/pipewire/stream_cursor.h"

namespace vesk {

class ScreenCastCapture final : public CaptureLoop {
 public:
  // Films the session's node into pictures of the configuration's size.
  // producer names who sends them, for messages. With `expected`, the first
  // picture must fit it (else the capture fails) and only its part is
  // filmed. Fails when memory for the pictures cannot be had.
  static Result<std::unique_ptr<ScreenCastCapture>> create(
      std::unique_ptr<ScreenCastSession> session, std::string producer,
      const StreamConfiguration& configuration, std::shared_ptr<StreamCursor> cursor,
      std::optional<ExpectedSource> expected = std::nullopt);

  std::string producer() const override { return producer_; }
  Status run(CaptureContext& context) override;

 private:
  ScreenCastCapture() = default;
  void takePicture(const StreamPicture& picture);
  // Why the capture ends once its stream ended: the session's own word when
  // it ended too (its service went away), else the stream's.
  Error reasonForStreamEnd(const Error& streamError);

  std::unique_ptr<ScreenCastSession> session_;
  std::string producer_;
  std::unique_ptr<PictureCopier> copier_;
  std::shared_ptr<StreamCursor> cursor_;
  int maxFps_ = 60;
  std::optional<ExpectedSource> expected_;

  // While running, on the capture thread.
  CaptureContext* context_ = nullptr;
  bool started_ = false;
  bool checked_ = false;  // the first picture was held against expected_
  std::optional<Error> failure_;
};

}  // namespace vesk
