#include "platform/gnome/gnome_capture_stream.h"

#include "capture/threaded_capture_stream.h"
#include "platform/gnome/gnome_capture_session.h"

namespace vesk {
namespace {

// The session is the loop itself: it owns what one run needs.
class GnomeCaptureLoop final : public CaptureLoop {
 public:
  explicit GnomeCaptureLoop(std::unique_ptr<GnomeCaptureSession> session)
      : session_(std::move(session)) {}
  Status run(CaptureContext& context) override { return session_->run(context); }

 private:
  std::unique_ptr<GnomeCaptureSession> session_;
};

}  // namespace

std::unique_ptr<CaptureStream> GnomeCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  return makeThreadedStream<GnomeCaptureLoop>(
      [filter, configuration, cursor = cursor_] {
        return GnomeCaptureSession::open(filter, configuration, cursor);
      },
      delegate);
}

}  // namespace vesk
