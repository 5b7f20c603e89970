/*
 * Films an output, or a region of it, through wlr-screencopy, one frame at a time. run() asks for
 * a frame with request() and then sits in wait(), where the listeners run: onBufferDone() calls
 * prepare() to set up or check the memory and requests the copy, and onReady() marks it finished.
 * wait() then checks that the picture still shows the right thing and takePicture() flips, turns
 * or scales it as needed. A loan from pool_ names the slot a picture uses and travels with it, so
 * a slot is not reused while its picture is out. Listeners only set fields; wait() turns these
 * into results.
 */
#include "platform/wlroots/wlroots_capture_session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/poll_timeout.h"
#include "base/repeating_timer.h"
#include "capture/capture_plan.h"
#include "capture/composited_capture.h"
#include "capture/picture_memory.h"
#include "capture/picture_orientation.h"
#include "platform/scaler/picture_scaler.h"
#include "platform/sway/sway_tree.h"
#include "platform/wlroots/screencopy.h"
#include "platform/wlroots/wlroots_content_source.h"

namespace vesk {
namespace {

// Declared ahead because request() needs it, while the table itself is defined at the end.
const zwlr_screencopy_frame_v1_listener* frameListener();

bool bgrx(std::uint32_t format) {
  // Both are B, G, R, X/A in memory on little-endian machines: what the writer reads.
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}

// std::clamp is undefined when the upper bound is below the lower one, so `hi` is raised to `lo`
// first. The cast cuts off fractions; callers round beforehand.
int clampInt(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(v, double(lo), double(std::max(lo, hi))));
}

}  // namespace

Result<std::unique_ptr<WlrootsCaptureSession>> WlrootsCaptureSession::open(
    const ContentFilter& filter, const StreamConfiguration& configuration) {
  if (Status refused = checkCompositedCapture(filter, configuration, "This Wayland compositor")) {
    return *refused;
  }
  auto connection = WaylandConnection::open();
  if (!connection) return connection.error();
  std::unique_ptr<WlrootsCaptureSession> self(new WlrootsCaptureSession);
  self->connection_ = std::move(connection).value();
  self->screencopy_ = bindScreencopy(*self->connection_);
  if (!self->screencopy_) return noCaptureProtocol();
  const auto& outputs = self->connection_->outputs();
  // The display's id is the registry name of its output, which stays the same across connections
  // while the compositor runs.
  auto output = std::find_if(outputs.begin(), outputs.end(), [&](const WaylandOutput& o) {
    return o.globalName == filter.display.displayID;
  });
  if (output == outputs.end()) return Error{"The display to film is no longer there."};
  // A copy, but its proxy is still owned by connection_.
  self->output_ = *output;
  if (!isOutputTransform(output->transform)) {
    return Error{"The display is turned in a way this build does not know (transform " +
                 std::to_string(output->transform) + ")."};
  }
  self->transform_ = static_cast<OutputTransform>(output->transform);
  // Rounds outwards so that partly covered points are included, then cuts to the output: x 10.4
  // with width 100.2 becomes 10 to 111, so 101 wide. On an output 1920 wide, x 1900 with width 100
  // leaves 20. An area wholly outside shrinks to nothing and is refused.
  if (configuration.sourceRect) {
    const Rect& r = *configuration.sourceRect;
    const int x = clampInt(std::floor(r.x), 0, output->width);
    const int y = clampInt(std::floor(r.y), 0, output->height);
    const int right = clampInt(std::ceil(r.x + r.width), x, output->width);
    const int bottom = clampInt(std::ceil(r.y + r.height), y, output->height);
    if (right - x < 1 || bottom - y < 1) return Error{"The area to film is off the display."};
    self->region_ = OutputRegion{x, y, right - x, bottom - y};
  }
  self->width_ = static_cast<int>(configuration.width);
  self->height_ = static_cast<int>(configuration.height);
  self->interval_ = pictureInterval(configuration);
  self->depth_ = picturesOutAtOnce(configuration);
  // A window is followed only when there is a region to move; without a sourceRect the whole
  // output is filmed and checkWindow() passes every picture.
  if (filter.windowID && self->region_) {
    self->windowID_ = filter.windowID;
    // Every picture of the region is checked against where the window is:
    // without sway's IPC it could show whatever takes the window's place.
    auto ipc = SwayIpc::connectFromEnvironment();
    if (!ipc) {
      return Error{"The window cannot be followed without sway's IPC: " + ipc.error().message};
    }
    self->ipc_ = std::move(ipc).value();
  }
  return self;
}

WlrootsCaptureSession::~WlrootsCaptureSession() {
  // The frame and the buffers go before the connection they live on.
  frame_.reset();
  pictures_.clear();
}

// Keeps at most one frame under way. Success does not mean that a frame was asked for: when all
// slots are out it returns without one, and run() tells the difference by pending().
Status WlrootsCaptureSession::request() {
  if (frame_) return std::nullopt;
  // The first request has no pool yet, so prepare() takes that loan. A loan left over from a
  // dropped frame is used again instead of taking a second slot.
  if (pool_ && !loan_) {
    loan_ = pool_->lend();
    if (!loan_) return std::nullopt;  // every picture is held: skip this one
  }
  auto* manager = screencopy_;
  // The 0 in both calls asks for a copy without the pointer.
  zwlr_screencopy_frame_v1* frame =
      region_
          ? zwlr_screencopy_manager_v1_capture_output_region(
                manager, 0, output_.proxy, region_->x, region_->y, region_->width, region_->height)
          : zwlr_screencopy_manager_v1_capture_output(manager, 0, output_.proxy);
  frame_ = Proxy<zwlr_screencopy_frame_v1>(
      frame, ProxyDeleter<zwlr_screencopy_frame_v1>{zwlr_screencopy_frame_v1_destroy});
  zwlr_screencopy_frame_v1_add_listener(frame, frameListener(), this);
  // Clears what the previous frame left behind. Events are handled only when wait() dispatches, so
  // none of the new frame's can have been recorded yet.
  shmOffered_ = false;
  yInvert_ = false;
  ready_ = false;
  failed_ = false;
  if (wl_display_flush(connection_->display()) < 0 && errno != EAGAIN) return connection_->lost();
  return std::nullopt;
}

// Runs for each frame once its buffer types are known. With pictures_ empty it builds all the
// memory; otherwise it only checks that the layout is still the one the buffers were made for.
Status WlrootsCaptureSession::prepare() {
  if (!shmOffered_) return Error{"The compositor offers no shared-memory pictures of the screen."};
  if (!bgrx(format_)) {
    return Error{"The compositor copies the screen in a pixel format this build cannot read (" +
                 std::to_string(format_) + ")."};
  }
  if (!pictures_.empty()) {
    const ShmPicture& first = pictures_.front();
    if (first.width != copiedWidth_ || first.height != copiedHeight_ ||
        first.stride != copiedStride_) {
      return Error{"The filmed display changed its size."};
    }
    return std::nullopt;
  }
  // The copied size is the area in the output's pixels, as the device scans
  // them out: a turned output's pictures are turned upright here. A
  // difference of less than two pixels on a side is the video's rounding to
  // even sides: cropped, not scaled.
  const bool turned = transform_ != OutputTransform::normal;
  // A 1920×1080 copy of an output turned by 90 degrees is 1080×1920 upright; the comparison with
  // the wanted size uses the upright sides.
  const int uprightW = swapsSides(transform_) ? copiedHeight_ : copiedWidth_;
  const int uprightH = swapsSides(transform_) ? copiedWidth_ : copiedHeight_;
  const bool sameSize = cropsTo(uprightW, uprightH, width_, height_);
  // Direct pictures lend out the very memory the compositor wrote, so each slot needs its own
  // buffer. Otherwise one buffer is enough, because takePicture() has turned or scaled it into
  // made_ before the next frame is asked for. With a depth of 3 that is 3 shared buffers, or 1
  // shared buffer and 3 made pictures.
  direct_ = sameSize && !turned;
  const int count = direct_ ? depth_ : 1;
  for (int i = 0; i < count; ++i) {
    auto picture =
        makeShmPicture(connection_->shm(), copiedWidth_, copiedHeight_, copiedStride_, format_);
    if (!picture) return picture.error();
    pictures_.push_back(std::move(picture).value());
  }
  // A loan is an index below depth_: into pictures_ when direct_, else into made_.
  pool_ = std::make_unique<BufferPool>(static_cast<std::size_t>(depth_));
  if (!direct_) {
    // Turning alone writes straight into the final picture and scaling alone reads straight from
    // the shared buffer; only both together need upright_ as a step between.
    if (!sameSize) {
      auto scaler = PictureScaler::create(uprightW, uprightH, width_, height_);
      if (!scaler) return scaler.error();
      scaler_ = std::move(scaler).value();
      if (turned) {
        upright_ = allocatePicture(uprightW, uprightH);
        if (!upright_) return Error{"There is not enough memory for the turned pictures."};
        uprightWidth_ = uprightW;
        uprightHeight_ = uprightH;
      }
    }
    madeStride_ = alignedStride(width_);
    for (int i = 0; i < depth_; ++i) {
      std::shared_ptr<std::uint8_t> bytes = allocatePicture(width_, height_);
      if (!bytes) return Error{"There is not enough memory for the pictures."};
      made_.push_back(std::move(bytes));
    }
  }
  // The first frame was asked for before the pool existed.
  loan_ = pool_->lend();
  return std::nullopt;
}

// Gives a picture, an error, or an empty value. Empty means that `until` passed, wakeFd was
// signalled, or a finished picture was dropped by checkPicture(); skipped_ marks the last case for
// run().
Result<std::optional<ScreenUpdate>> WlrootsCaptureSession::wait(
    std::chrono::steady_clock::time_point until, int wakeFd) {
  wl_display* d = connection_->display();
  for (;;) {
    // Queued events must be handled before a read can be announced, and an announced read must end
    // in read_events or cancel_read on each path below.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return connection_->lost();
    }
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      return connection_->lost();
    }
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(fds, 2, pollTimeout(until));
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(d);
      continue;
    }
    if (ready < 0) {
      wl_display_cancel_read(d);
      return Error{std::string("The capture could not wait for the compositor: ") +
                   std::strerror(errno)};
    }
    // Takes hang-ups and socket errors as well as data, so that a closed connection is reported by
    // the read instead of being polled again and again.
    if (fds[0].revents) {
      if (wl_display_read_events(d) < 0) return connection_->lost();
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) return connection_->lost();
    // Listeners cannot return errors, so prepare()'s failure is kept in failure_ and handed on
    // here. It comes first because no copy was requested after it, and ready_ would never be set.
    if (failure_) return *failure_;
    if (failed_) {
      return Error{"The compositor could not copy the screen; the display may have gone."};
    }
    if (ready_) {
      // Checked before takePicture(), which gives the loan away; a picture dropped here leaves the
      // loan for the next request.
      auto shown = checkPicture();
      if (!shown) return shown.error();
      if (!shown.value()) return std::optional<ScreenUpdate>();
      auto picture = takePicture();
      if (!picture) return picture.error();
      return std::optional(std::move(picture).value());
    }
    // Other events, such as the buffer list before the copy, fall through to another round of the
    // loop.
    if (ready == 0 || fds[1].revents) return std::optional<ScreenUpdate>();
  }
}

// Turns the finished copy into an update and ends the frame, so that the next one can be
// requested. The loan moves into the delivered picture; if scaling fails it is released on return.
Result<ScreenUpdate> WlrootsCaptureSession::takePicture() {
  ScreenUpdate update;
  // Stamped on the host clock here; the time that the compositor sends with the ready event is not
  // used.
  update.time = hostSeconds();
  frame_.reset();
  ready_ = false;
  first_ = false;
  forceCopy_ = false;
  BufferPool::Loan loan = std::move(loan_);
  // Read before the loan is moved into the picture below.
  const std::size_t slot = *loan;
  const ShmPicture& copied = pictures_[direct_ ? slot : 0];
  // Done before any turning, which expects rows from top to bottom. A direct picture is flipped in
  // the memory that is then lent out.
  if (yInvert_) flipRows(copied.mapping->bytes(), copied.height, copied.stride);

  if (direct_) {
    // Passes the wanted size with the copy's own stride, which crops: surplus columns on the right
    // and rows at the bottom are simply not read.
    update.picture = lentPicture(std::move(loan), copied.mapping, copied.mapping->bytes(), width_,
                                 height_, copied.stride);
  } else {
    std::uint8_t* bytes = made_[slot].get();
    const std::uint8_t* source = copied.mapping->bytes();
    int sourceStride = copied.stride;
    if (transform_ != OutputTransform::normal) {
      // Turned straight into the picture when no scaling follows.
      std::uint8_t* into = scaler_ ? upright_.get() : bytes;
      const int intoStride = scaler_ ? alignedStride(uprightWidth_) : madeStride_;
      orientPicture(source, copied.width, copied.height, copied.stride, transform_, into,
                    scaler_ ? uprightWidth_ : width_, scaler_ ? uprightHeight_ : height_,
                    intoStride);
      source = into;
      sourceStride = intoStride;
    }
    if (scaler_) {
      if (Status failed = scaler_->scale(source, sourceStride, bytes, madeStride_)) return *failed;
    }
    update.picture = lentPicture(std::move(loan), made_[slot], bytes, width_, height_, madeStride_);
  }
  return update;
}

// True lets the picture through, false means it was dropped and the session goes on, an error ends
// it. The turn is checked first, as there is no use in placing the window for a picture already
// dropped.
Result<bool> WlrootsCaptureSession::checkPicture() {
  auto turned = checkTurn();
  if (!turned || !turned.value()) return turned;
  return checkWindow();
}

// Compares the transform the memory was built for with the live one, which the output listener
// updates during wait(). From normal to 180 degrees the sides stay and the memory is rebuilt; from
// normal to 90 degrees the session ends. An output that is not found counts as unchanged.
Result<bool> WlrootsCaptureSession::checkTurn() {
  // Asked of every picture: the output's live description, not a copy of all.
  const WaylandOutput* current = connection_->currentOutput(output_.globalName);
  if (current && current->transform != int(transform_)) {
    const WaylandOutput& now = *current;
    if (!isOutputTransform(now.transform)) {
      return Error{"The filmed display was turned in a way this build does not know (transform " +
                   std::to_string(now.transform) + ")."};
    }
    const auto turn = static_cast<OutputTransform>(now.transform);
    if (swapsSides(turn) != swapsSides(transform_)) {
      return Error{"The filmed display was turned on its side: its pictures would change shape."};
    }
    // The same sides: the pictures are made anew for the new turn when the
    // next frame says what it copies. Pictures already out keep their memory.
    transform_ = turn;
    output_.transform = now.transform;
    dropFrame();
    // The loan goes before the pool it came from. An empty pictures_ makes prepare() build
    // everything again, and a null pool_ keeps request() from lending until then.
    loan_.reset();
    pictures_.clear();
    pool_.reset();
    scaler_.reset();
    upright_.reset();
    made_.clear();
    direct_ = false;
    forceCopy_ = true;
    return false;
  }
  return true;
}

// Finds the window in sway's tree and lets followWindow() decide whether the finished picture
// still shows it. A picture is delivered only if the region was right after the copy; otherwise it
// is dropped, and with a move the next frame uses the new region.
Result<bool> WlrootsCaptureSession::checkWindow() {
  if (!windowID_ || !region_) return true;
  // Asked after the picture was copied, so the answer is never older than it.
  auto reply = ipc_->request(kSwayGetTree, "");
  if (!reply) {
    return Error{"sway's IPC stopped answering: the filmed window cannot be followed. " +
                 reply.error().message};
  }
  auto place = findSwayWindow(reply.value(), *windowID_);
  if (!place) return place.error();
  // Uses the live layout, not the one from open(), since outputs may have been moved or scaled
  // meanwhile.
  const std::vector<WaylandOutput> live = connection_->currentOutputs();
  std::vector<OutputPlace> outputs;
  OutputPlace current;
  for (const WaylandOutput& o : live) {
    OutputPlace p{o.name, Rect{double(o.x), double(o.y), double(o.width), double(o.height)},
                  o.scale, o.transform};
    if (o.globalName == output_.globalName) current = p;
    outputs.push_back(std::move(p));
  }
  const WindowFollow follow = followWindow(place.value(), *region_, current, outputs);
  switch (follow.action) {
    case WindowFollow::Action::show:
      return true;
    case WindowFollow::Action::end:
      return Error{follow.reason};
    case WindowFollow::Action::hide:
      // The region is kept, so the next tick takes another picture and asks again whether the
      // window can be seen.
      dropFrame();
      return false;
    case WindowFollow::Action::move:
      // The window went to another output: output_ is replaced, so that the next request names
      // that proxy and checkTurn() watches that output.
      if (follow.output != output_.name) {
        auto it = std::find_if(live.begin(), live.end(),
                               [&](const WaylandOutput& o) { return o.name == follow.output; });
        if (it != live.end()) output_ = *it;
      }
      region_ = follow.region;
      // The new place may never be damaged again: copied at once.
      forceCopy_ = true;
      dropFrame();
      return false;
  }
  return true;
}

// Ends the frame without a picture. loan_ is left alone so the next request can use the same slot,
// and skipped_ tells run() to wait for the next tick instead of asking again at once.
void WlrootsCaptureSession::dropFrame() {
  frame_.reset();
  ready_ = false;
  skipped_ = true;
}

// Only notes the layout; nothing is allocated until onBufferDone(), when the list is complete.
void WlrootsCaptureSession::onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format,
                                     std::uint32_t width, std::uint32_t height,
                                     std::uint32_t stride) {
  auto* self = static_cast<WlrootsCaptureSession*>(data);
  self->format_ = format;
  self->copiedWidth_ = static_cast<int>(width);
  self->copiedHeight_ = static_cast<int>(height);
  self->copiedStride_ = static_cast<int>(stride);
  self->shmOffered_ = true;
}

void WlrootsCaptureSession::onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<WlrootsCaptureSession*>(data)->yInvert_ =
      (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

// The copy is finished, but the work is left to wait(), which looks at the flag after the dispatch
// has returned.
void WlrootsCaptureSession::onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t,
                                    std::uint32_t, std::uint32_t) {
  static_cast<WlrootsCaptureSession*>(data)->ready_ = true;
}

void WlrootsCaptureSession::onFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<WlrootsCaptureSession*>(data)->failed_ = true;
}

void WlrootsCaptureSession::onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t) {
  // Any damage makes a new picture; where it lies does not matter here.
}

void WlrootsCaptureSession::onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                                     std::uint32_t) {
  // GPU buffers are not used: pictures are read by the CPU anyway.
}

// The frame's buffer list is complete, so the copy can be requested. When prepare() fails no copy
// is requested, and wait() returns the stored failure right after this dispatch.
void WlrootsCaptureSession::onBufferDone(void* data, zwlr_screencopy_frame_v1* frame) {
  auto* self = static_cast<WlrootsCaptureSession*>(data);
  if (Status failed = self->prepare()) {
    self->failure_ = failed;
    return;
  }
  // loan_ is set by now: request() took it if the pool existed, and prepare() took it otherwise.
  wl_buffer* target = self->pictures_[self->direct_ ? *self->loan_ : 0].buffer.get();
  // The first picture, and the first after the region moved, are copied at
  // once; the others wait for a change.
  if (self->first_ || self->forceCopy_) {
    zwlr_screencopy_frame_v1_copy(frame, target);
  } else {
    // The compositor holds this copy back until something changes, so a frame can stay pending for
    // as long as the screen is still.
    zwlr_screencopy_frame_v1_copy_with_damage(frame, target);
  }
}

// Runs until a stop is requested or something fails. A new frame is asked for only when `due` has
// come and none is under way, so pictures never come faster than interval_ allows, and a slow one
// delays the next instead of piling up.
Status WlrootsCaptureSession::run(CaptureContext& context) {
  auto due = std::chrono::steady_clock::now();  // when the next picture may be asked for
  for (;;) {
    if (context.stopRequested()) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (now >= due && !pending()) {
      if (Status failed = request()) return failed;
      // Every picture is still held: look again at the next tick.
      if (!pending()) due = nextDeadline(due, interval_, now);
    }
    // A pending frame has no time limit, as a still screen may take any time to change; wakeFd is
    // what gets the thread out of the wait for a stop.
    auto until = pending() ? std::chrono::steady_clock::time_point::max() : due;
    auto picture = wait(until, context.wakeFd());
    if (!picture) return picture.error();
    if (!picture.value()) {
      // A dropped picture counts as asked for: the next waits for its tick.
      if (skipped_) {
        // Cleared here so that a later empty wait, from a wake-up or a passed deadline, does not
        // push `due` on as well.
        skipped_ = false;
        due = nextDeadline(due, interval_, std::chrono::steady_clock::now());
      }
      continue;
    }
    context.deliver(*picture.value());
    due = nextDeadline(due, interval_, std::chrono::steady_clock::now());
  }
}

namespace {

const zwlr_screencopy_frame_v1_listener* frameListener() {
  // libwayland keeps the pointer and does not copy the table, so it must outlive each frame; hence
  // static. The entries follow the order of the protocol's events.
  static const zwlr_screencopy_frame_v1_listener listener{
      &WlrootsCaptureSession::onBuffer,    &WlrootsCaptureSession::onFlags,
      &WlrootsCaptureSession::onReady,     &WlrootsCaptureSession::onFailed,
      &WlrootsCaptureSession::onDamage,    &WlrootsCaptureSession::onDmabuf,
      &WlrootsCaptureSession::onBufferDone};
  return &listener;
}

}  // namespace

}  // namespace vesk
