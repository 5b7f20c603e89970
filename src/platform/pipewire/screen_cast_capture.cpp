#include "platform/pipewire/screen_cast_capture.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/clock.h"
#include "base/poll_timeout.h"
#include "capture/capture_plan.h"

namespace vesk {
namespace {

// A producer paints a stream's first picture once it streams, but may record
// it before the consumer's buffers are there and then paint nothing more while
// the screen stays still (only cursor updates come; mutter does). A stream
// that streams but has brought no picture is paused and resumed this often
// until one comes: the producer paints anew each time it streams again.
constexpr auto kNudgeInterval = std::chrono::seconds(1);
// When the session's service goes away its stream loses its link before the
// bus says why; the bus says it within this time.
constexpr auto kSessionWordGrace = std::chrono::milliseconds(500);

}  // namespace

Result<std::unique_ptr<ScreenCastCapture>> ScreenCastCapture::create(
    std::unique_ptr<ScreenCastSession> session, std::string producer,
    const StreamConfiguration& configuration, std::shared_ptr<StreamCursor> cursor,
    std::optional<ExpectedSource> expected) {
  std::unique_ptr<ScreenCastCapture> self(new ScreenCastCapture);
  const double interval = std::chrono::duration<double>(pictureInterval(configuration)).count();
  self->maxFps_ = std::clamp(static_cast<int>(std::lround(1 / interval)), 1, 1000);
  auto copier = PictureCopier::create(static_cast<int>(configuration.width),
                                      static_cast<int>(configuration.height),
                                      picturesOutAtOnce(configuration));
  if (!copier) return copier.error();
  self->copier_ = std::move(copier).value();
  self->session_ = std::move(session);
  self->producer_ = std::move(producer);
  self->cursor_ = std::move(cursor);
  self->expected_ = std::move(expected);
  return self;
}

Status ScreenCastCapture::run(CaptureContext& context) {
  context_ = &context;
  started_ = false;
  checked_ = false;
  failure_.reset();
  StreamHandlers handlers;
  handlers.picture = [this](const StreamPicture& picture) { takePicture(picture); };
  handlers.cursor = [cursor = cursor_](const CursorReading& reading) { cursor->see(reading); };
  auto stream = PipeWireStream::connect(session_->nodeID(), maxFps_, handlers,
                                        session_->takePipeWireRemote());
  if (!stream) return stream.error();

  auto nextNudge = std::chrono::steady_clock::now() + kNudgeInterval;
  Status ended;
  while (!context.stopRequested()) {
    auto until = session_->deadline();
    if (!started_) until = std::min(until, nextNudge);
    pollfd fds[3] = {{stream.value()->fd(), POLLIN, 0},
                     {session_->fd(), session_->events(), 0},
                     {context.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 3, pollTimeout(until)) < 0 && errno != EINTR) {
      ended = Error{"The capture could not wait for " + producer_ + ": " + std::strerror(errno)};
      break;
    }
    if ((ended = stream.value()->dispatch())) {
      ended = reasonForStreamEnd(*ended);
      break;
    }
    if ((ended = failure_)) break;
    if ((ended = session_->process())) break;
    if (!started_ && std::chrono::steady_clock::now() >= nextNudge) {
      stream.value()->reactivate();
      nextNudge += kNudgeInterval;
    }
  }
  cursor_->forget();
  context_ = nullptr;
  return ended;
}

Error ScreenCastCapture::reasonForStreamEnd(const Error& streamError) {
  const auto until = std::chrono::steady_clock::now() + kSessionWordGrace;
  for (;;) {
    if (Status ended = session_->process()) return *ended;
    if (std::chrono::steady_clock::now() >= until) return streamError;
    pollfd fd{session_->fd(), session_->events(), 0};
    if (::poll(&fd, 1, pollTimeout(std::min(until, session_->deadline()))) < 0 && errno != EINTR) {
      return streamError;
    }
  }
}

void ScreenCastCapture::takePicture(const StreamPicture& picture) {
  if (failure_) return;
  PixelRect area = picture.area;
  if (expected_) {
    if (!checked_) {
      checked_ = true;
      const bool fits = fitsExpectedSize(*expected_, area.width, area.height);
      if (expected_->settled) expected_->settled(fits);
      if (!fits) {
        failure_ = Error{producer_ + " shares a " + std::to_string(area.width) + "×" +
                         std::to_string(area.height) + " picture, not " + expected_->name +
                         ", which was asked for."};
        return;
      }
    }
    area = partOfArea(area, expected_->part);
    if (area.width < 2 || area.height < 2) return;
  }
  auto copied = copier_->copy(picture.bytes, picture.stride, area);
  if (!copied) {
    failure_ = copied.error();
    return;
  }
  if (!copied.value()) return;  // every picture is held: this one is skipped
  ScreenUpdate update;
  update.time = hostSeconds();
  update.picture = std::move(*copied.value());
  context_->deliver(update);
  started_ = true;
}

}  // namespace vesk
