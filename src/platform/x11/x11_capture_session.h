#pragma once
// Capture streams on X11. Each running stream has its own connection to the
// display in DISPLAY and a capture thread that grabs the filmed area on
// absolute deadlines of the host clock, one grab per 1/fps
// at most. A grab is a complete picture when X DAMAGE reported a change in
// the area since the previous picture (the first always is), else an update
// without a picture, and no grab is made for it. Pictures are MIT-SHM
// segments of a pool of queueDepth (plain GetImage replies without MIT-SHM),
// handed on without a copy, or, when the area's size is not the picture
// size, scaled into pictures of a pool of the same depth. While every
// picture of the pool is held, grabs are skipped. The pointer is never in
// the picture.
//
// A filter that includes applications, or excludes at least one, films
// windows one by one through X Composite: the included applications' windows
// on black, or every window but the excluded applications' over black (a
// desktop-type window is a window like any other). Only windows of the
// screen's depth can be painted. Such a filter fails to start without the
// Composite extension.
//
// One run of an X11 capture stream, from start to stop: its own connection
// to the display, the DAMAGE reports of the screen, the grabber of the filmed
// area (of the screen itself, or, for a filter that picks applications, of
// the canvas its windows are painted into), the pool of pictures that may be out at once and, when
// the area is not the picture size, the scaler. Used by one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "capture/buffer_pool.h"
#include "capture/capture_plan.h"
#include "capture/threaded_capture_stream.h"
#include "platform/content_filter.h"
#include "platform/picture.h"
#include "platform/x11/area_grabber.h"
#include "platform/x11/damage_tracker.h"
#include "platform/x11/window_compositor.h"
#include "platform/x11/x11_connection.h"

namespace vesk {

class PictureScaler;

class X11CaptureSession final : public CaptureLoop {
 public:
  // Connects to the display in DISPLAY, plans the capture for its screen and
  // prepares the first picture of the pool, so that the first grab is as
  // quick as the later ones; warmUp() prepares the others. The error says why
  // the capture cannot start.
  static Result<std::unique_ptr<X11CaptureSession>> open(const ContentFilter& filter,
                                                         const StreamConfiguration& configuration);
  ~X11CaptureSession();
  X11CaptureSession(const X11CaptureSession&) = delete;
  X11CaptureSession& operator=(const X11CaptureSession&) = delete;

  const CapturePlan& plan() const { return plan_; }
  bool sharesMemory() const { return grabber_->sharesMemory(); }

  // The update of this moment: a new picture when the area changed since
  // the last picture (always the first time), else one without a picture; nothing when every
  // prepared picture of the pool is still held. Fails when the connection broke or the area can no
  // longer be read.
  Result<std::optional<ScreenUpdate>> next();

  // Prepares more of the pool, lowest pictures first, keeping one picture
  // ready beyond those used so far: the pool's memory is touched only as far
  // as the recording needs it. Works in pieces of a few milliseconds until
  // `until` or until nothing is left, between two calls of next(). Fails
  // when the connection broke.
  Status warmUp(std::chrono::steady_clock::time_point until);

  // Shuts the connection's socket down; any thread may call it while another
  // is in next() or warmUp(), which then fail at once instead of waiting on
  // the server.
  void cutConnection();

  // The capture thread: grabs on absolute deadlines, one per interval at
  // most, until a stop or a failure. A stop that finds it held up by the
  // server cuts the connection.
  std::string producer() const override { return "The X server"; }
  Status run(CaptureContext& context) override;
  void interrupt() override { cutConnection(); }

 private:
  X11CaptureSession(XConnection connection, CapturePlan plan);
  // Takes in the events that came: damage reports and window changes.
  Status readEvents();
  void noteDamage(const xcb_generic_event_t& event);
  Result<ScreenUpdate> takePicture(BufferPool::Loan loan);

  XConnection connection_;  // closed last: everything below lives on it
  const CapturePlan plan_;
  std::optional<std::uint8_t> damageEvent_;  // the DAMAGE notify event code; none without DAMAGE
  DamageTracker damage_;
  std::unique_ptr<WindowCompositor> compositor_;  // only for filters that pick applications
  std::unique_ptr<AreaGrabber> grabber_;
  BufferPool pool_;
  // When scaling: the pictures of the pool, `scaledStride_` bytes a row.
  std::unique_ptr<PictureScaler> scaler_;
  std::vector<std::shared_ptr<std::uint8_t>> scaled_;
  int scaledStride_ = 0;
};

}  // namespace vesk
