#include "platform/gnome/gnome_capture_session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/poll_timeout.h"
#include "capture/capture_plan.h"
#include "capture/composited_capture.h"
#include "platform/dbus/dbus.h"
#include "platform/gnome/mutter_display_config.h"

namespace vesk {
namespace {

// mutter paints a frame for a stream that starts; one that brings none within
// this time is not going to.
constexpr auto kFirstPictureTimeout = std::chrono::seconds(5);
// mutter paints a stream's first picture once it streams, but may record it
// before the consumer's buffers are there and then paints nothing more while
// the screen stays still (only cursor updates come). A stream that streams
// but has brought no picture is paused and resumed this often until one
// comes: mutter paints anew each time it streams again.
constexpr auto kNudgeInterval = std::chrono::seconds(1);
// When mutter goes away its stream loses its link before the bus says why;
// the bus says it within this time.
constexpr auto kSessionWordGrace = std::chrono::milliseconds(500);

}  // namespace

Result<std::unique_ptr<GnomeCaptureSession>> GnomeCaptureSession::open(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamCursor> cursor) {
  if (Status refused = checkCompositedCapture(filter, configuration, "GNOME's screen cast")) {
    return *refused;
  }
  if (filter.windowID) {
    // Window ids come only from the shell's Introspect, which this build does not read.
    return Error{"GNOME's windows cannot be filmed by this build: only whole displays."};
  }
  auto bus = openSessionBus();
  if (!bus) return bus.error();
  auto state = readDisplayState(bus.value().get());
  if (!state) return state.error();
  const std::string connector = connectorOf(state.value(), filter.display.displayID);
  if (connector.empty()) return Error{"The display to film is no longer there."};

  std::unique_ptr<GnomeCaptureSession> self(new GnomeCaptureSession);
  const double interval = std::chrono::duration<double>(pictureInterval(configuration)).count();
  self->maxFps_ = std::clamp(static_cast<int>(std::lround(1 / interval)), 1, 1000);
  auto copier = PictureCopier::create(static_cast<int>(configuration.width),
                                      static_cast<int>(configuration.height),
                                      picturesOutAtOnce(configuration));
  if (!copier) return copier.error();
  self->copier_ = std::move(copier).value();

  auto cast = MutterScreenCast::start(connector);
  if (!cast) return cast.error();
  self->cast_ = std::move(cast).value();

  // The stream's cursor positions are pixels of the monitor.
  cursor->placeArea(Point{filter.display.bounds.x, filter.display.bounds.y},
                    displayScale(filter.display));
  self->cursor_ = std::move(cursor);
  return self;
}

Status GnomeCaptureSession::run(CaptureContext& context) {
  context_ = &context;
  started_ = false;
  failure_.reset();
  StreamHandlers handlers;
  handlers.picture = [this](const StreamPicture& picture) { takePicture(picture); };
  handlers.cursor = [cursor = cursor_](const CursorReading& reading) { cursor->see(reading); };
  auto stream = PipeWireStream::connect(cast_->nodeID(), maxFps_, handlers);
  if (!stream) return stream.error();

  const auto firstDeadline = std::chrono::steady_clock::now() + kFirstPictureTimeout;
  auto nextNudge = std::chrono::steady_clock::now() + kNudgeInterval;
  Status ended;
  while (!context.stopRequested()) {
    auto until = cast_->deadline();
    if (!started_) until = std::min({until, firstDeadline, nextNudge});
    pollfd fds[3] = {{stream.value()->fd(), POLLIN, 0},
                     {cast_->fd(), cast_->events(), 0},
                     {context.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 3, pollTimeout(until)) < 0 && errno != EINTR) {
      ended = Error{std::string("The capture could not wait for GNOME's compositor: ") +
                    std::strerror(errno)};
      break;
    }
    if ((ended = stream.value()->dispatch())) {
      ended = reasonForStreamEnd(*ended);
      break;
    }
    if ((ended = failure_)) break;
    if ((ended = cast_->process())) break;
    if (!started_ && std::chrono::steady_clock::now() >= nextNudge) {
      stream.value()->reactivate();
      nextNudge += kNudgeInterval;
    }
    if (!started_ && std::chrono::steady_clock::now() >= firstDeadline) {
      ended = Error{"GNOME's compositor delivered no picture of the screen."};
      break;
    }
  }
  cursor_->forget();
  context_ = nullptr;
  return ended;
}

Error GnomeCaptureSession::reasonForStreamEnd(const Error& streamError) {
  const auto until = std::chrono::steady_clock::now() + kSessionWordGrace;
  for (;;) {
    if (Status ended = cast_->process()) return *ended;
    if (std::chrono::steady_clock::now() >= until) return streamError;
    pollfd fd{cast_->fd(), cast_->events(), 0};
    if (::poll(&fd, 1, pollTimeout(std::min(until, cast_->deadline()))) < 0 && errno != EINTR) {
      return streamError;
    }
  }
}

void GnomeCaptureSession::takePicture(const StreamPicture& picture) {
  if (failure_) return;
  auto copied = copier_->copy(picture.bytes, picture.stride, picture.area);
  if (!copied) {
    failure_ = copied.error();
    return;
  }
  if (!copied.value()) return;  // every picture is held: this one is skipped
  ScreenUpdate update;
  update.time = hostSeconds();
  update.picture = std::move(*copied.value());
  context_->deliver(update);
  if (!started_) {
    context_->markStarted();
    started_ = true;
  }
}

}  // namespace vesk
