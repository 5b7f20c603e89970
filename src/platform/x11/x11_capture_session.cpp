#include "platform/x11/x11_capture_session.h"

#include <xcb/damage.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/repeating_timer.h"
#include "capture/picture_memory.h"
#include "platform/scaler/picture_scaler.h"

namespace vesk {
namespace {

// The DAMAGE notify event code, once the extension is ready on c; none
// without DAMAGE, where there is nothing to tell changes by and every grab
// counts as a change.
Result<std::optional<std::uint8_t>> readyDamage(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (!damage || !damage->present) return std::optional<std::uint8_t>();
  XcbReply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!version) {
    if (xcb_connection_has_error(c)) return connectionLost(c);
    return std::optional<std::uint8_t>();
  }
  return std::optional<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
}

// Reports every drawing on the root window and its children as it happens;
// false when the server refused.
Result<bool> watchRoot(xcb_connection_t* c, xcb_window_t root) {
  const xcb_damage_damage_t id = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> refused(xcb_request_check(
      c, xcb_damage_create_checked(c, id, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
  if (xcb_connection_has_error(c)) return connectionLost(c);
  return !refused;
}

}  // namespace

Result<std::unique_ptr<X11CaptureSession>> X11CaptureSession::open(
    const ContentFilter& filter, const StreamConfiguration& configuration) {
  auto opened = openDisplay();
  if (!opened) return opened.error();
  const xcb_screen_t& screen = *opened->screen;
  auto plan = capturePlan(filter, configuration, screen.width_in_pixels, screen.height_in_pixels);
  if (!plan) return plan.error();
  std::unique_ptr<X11CaptureSession> session(
      new X11CaptureSession(std::move(opened).value(), plan.value()));
  xcb_connection_t* c = session->connection_.connection.get();

  // Watching starts before the first grab, so no change after it goes unseen.
  auto damage = readyDamage(c);
  if (!damage) return damage.error();
  session->damageEvent_ = damage.value();
  const CapturePlan& p = session->plan_;
  xcb_drawable_t source = screen.root;
  PixelRect area = p.area;
  if (paintsWindows(filter)) {
    // Only the painted windows' damage counts: the compositor watches each.
    auto compositor =
        WindowCompositor::create(c, screen, filter, p.area, session->damageEvent_.has_value());
    if (!compositor) return compositor.error();
    session->compositor_ = std::move(compositor).value();
    source = session->compositor_->canvas();
    area = PixelRect{0, 0, p.area.width, p.area.height};
  } else if (session->damageEvent_) {
    auto watching = watchRoot(c, screen.root);
    if (!watching) return watching.error();
    if (!watching.value()) session->damageEvent_.reset();
  }

  // A scaled picture is made from one grab at a time: one segment does.
  auto grabber = AreaGrabber::create(c, screen, source, area,
                                     p.scales() ? 1 : static_cast<std::size_t>(p.queueDepth));
  if (!grabber) return grabber.error();
  session->grabber_ = std::move(grabber).value();

  if (p.scales()) {
    auto scaler = PictureScaler::create(p.area.width, p.area.height, p.width, p.height);
    if (!scaler) return scaler.error();
    session->scaler_ = std::move(scaler).value();
    session->scaledStride_ = alignedStride(p.width);
    const std::size_t size =
        static_cast<std::size_t>(session->scaledStride_) * static_cast<std::size_t>(p.height);
    for (int i = 0; i < p.queueDepth; ++i) {
      std::shared_ptr<std::uint8_t> bytes = allocatePicture(p.width, p.height);
      if (!bytes) return Error{"There is not enough memory for the scaled pictures."};
      std::memset(bytes.get(), 0, size);  // takes the page faults now
      session->scaled_.push_back(std::move(bytes));
    }
  }
  return session;
}

X11CaptureSession::X11CaptureSession(XConnection connection, CapturePlan plan)
    : connection_(std::move(connection)),
      plan_(plan),
      damage_(plan.area),
      pool_(static_cast<std::size_t>(plan.queueDepth)) {}

X11CaptureSession::~X11CaptureSession() = default;

Status X11CaptureSession::readEvents() {
  xcb_connection_t* c = connection_.connection.get();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    if (damageEvent_ && (event->response_type & 0x7f) == *damageEvent_) {
      noteDamage(*event);
    } else if (compositor_) {
      compositor_->noteEvent(*event);
    }
  }
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (compositor_) {
    auto changed = compositor_->update();
    if (!changed) return changed.error();
    if (changed.value()) damage_.invalidate();
  }
  return std::nullopt;
}

void X11CaptureSession::noteDamage(const xcb_generic_event_t& event) {
  const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
  // The root's reports are in screen pixels; a painted window's are inside
  // its contents, wherever that is now on the screen.
  std::pair<int, int> origin{0, 0};
  if (compositor_) {
    auto windowOrigin = compositor_->contentOrigin(notify.drawable);
    if (!windowOrigin) return;  // a window no longer painted
    origin = *windowOrigin;
  }
  damage_.damaged({origin.first + notify.area.x, origin.second + notify.area.y, notify.area.width,
                   notify.area.height},
                  event.full_sequence);
}

Result<std::optional<ScreenUpdate>> X11CaptureSession::next() {
  if (Status lost = readEvents()) return *lost;
  if (damageEvent_ && !damage_.changed()) {
    ScreenUpdate idle;
    idle.time = hostSeconds();
    return std::optional(std::move(idle));
  }
  // Every picture is still held: skip this one, as a stream whose queue is
  // exhausted does. The change stays noted for the next grab.
  BufferPool::Loan loan = pool_.lend();
  // The pool lends its lowest free picture and pictures are prepared lowest
  // first: when that one is not ready, none is.
  if (!loan || !grabber_->ready(scaler_ ? 0 : *loan)) return std::optional<ScreenUpdate>();
  auto picture = takePicture(std::move(loan));
  if (!picture) return picture.error();
  return std::optional(std::move(picture).value());
}

Status X11CaptureSession::warmUp(std::chrono::steady_clock::time_point until) {
  const std::size_t wanted = pool_.used() + 1;
  // A piece takes about as long as the one before: start one only if it
  // should end in time, so warming never makes the next grab late.
  std::chrono::steady_clock::duration piece{};
  while (grabber_->warming(wanted)) {
    const auto start = std::chrono::steady_clock::now();
    if (start + piece > until) break;
    if (Status failed = grabber_->warmUp(wanted)) return failed;
    piece = std::chrono::steady_clock::now() - start;
  }
  return std::nullopt;
}

void X11CaptureSession::cutConnection() { vesk::cutConnection(connection_.connection.get()); }

Result<ScreenUpdate> X11CaptureSession::takePicture(BufferPool::Loan loan) {
  const std::size_t slot = *loan;
  // Drawing the server handled before the first request of the picture is in it.
  const std::optional<std::uint32_t> painted =
      compositor_ ? std::optional(compositor_->paint()) : std::nullopt;
  auto grab = grabber_->grab(scaler_ ? 0 : slot);
  if (!grab) return grab.error();
  ScreenUpdate update;
  update.time = hostSeconds();
  damage_.pictureTaken(painted.value_or(grab->sequence));

  if (scaler_) {
    std::uint8_t* bytes = scaled_[slot].get();
    if (Status failed = scaler_->scale(grab->bytes, grab->stride, bytes, scaledStride_))
      return *failed;
    update.picture = lentPicture(std::move(loan), scaled_[slot], bytes, plan_.width, plan_.height,
                                 scaledStride_);
  } else {
    update.picture = lentPicture(std::move(loan), std::move(grab->storage), grab->bytes,
                                 plan_.width, plan_.height, grab->stride);
  }
  return update;
}

Status X11CaptureSession::run(CaptureContext& context) {
  const auto interval = plan_.interval;
  auto deadline = std::chrono::steady_clock::now();
  bool first = true;
  for (;;) {
    auto update = next();
    // Content that changes at the capture's own rate may be drawn just after
    // a grab is due, tick after tick: nothing then, two changes at the next
    // tick, and half the pictures lost. A tick that found nothing looks once
    // more a quarter interval later, still well inside its slot.
    if (!first && update && update.value() && !update.value()->picture) {
      if (!context.waitUntil(deadline + interval / 4)) return std::nullopt;
      update = next();
    }
    if (!update) return update.error();
    if (update.value()) context.deliver(*update.value());
    if (first) {
      // The first picture is on its queues: a stop from now on finds it there.
      context.markStarted();
      first = false;
    }
    // The second picture may need a second segment (the first may still wait
    // on the frame queue): warm for most of each interval, so that it is
    // ready within a tick or two. Warming stops once one segment is spare.
    if (Status failed = warmUp(deadline + interval * 3 / 4)) return failed;
    deadline = nextDeadline(deadline, interval, std::chrono::steady_clock::now());
    if (!context.waitUntil(deadline)) return std::nullopt;
  }
}

}  // namespace vesk
