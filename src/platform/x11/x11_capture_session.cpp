#include "platform/x11/x11_capture_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/damage.h>

#include "platform/av/picture_scaler.h"
#include "platform/clock.h"

namespace vesk {
namespace {

// Rows of scaled pictures start on cache-line boundaries, as SIMD code likes.
constexpr int kRowAlignment = 64;

// Reports every drawing on the root window and its children as it happens.
// Without DAMAGE there is nothing to tell changes by: none is returned, and
// every grab counts as a change.
Result<std::optional<std::uint8_t>> watchDamage(xcb_connection_t* c, xcb_window_t root) {
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (!damage || !damage->present) return std::optional<std::uint8_t>();
  XcbReply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!version) {
    if (xcb_connection_has_error(c)) return connectionLost(c);
    return std::optional<std::uint8_t>();
  }
  const xcb_damage_damage_t id = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> refused(xcb_request_check(
      c, xcb_damage_create_checked(c, id, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (refused) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
}

int alignedStride(int width) { return (width * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

}  // namespace

Result<std::unique_ptr<X11CaptureSession>> X11CaptureSession::open(const ContentFilter& filter,
                                                                   const StreamConfiguration& configuration) {
  auto opened = openDisplay();
  if (!opened) return opened.error();
  const xcb_screen_t& screen = *opened->screen;
  auto plan = capturePlan(filter, configuration, screen.width_in_pixels, screen.height_in_pixels);
  if (!plan) return plan.error();
  std::unique_ptr<X11CaptureSession> session(new X11CaptureSession(std::move(opened).value(), plan.value()));
  xcb_connection_t* c = session->connection_.connection.get();

  // Watching starts before the first grab, so no change after it goes unseen.
  auto damage = watchDamage(c, screen.root);
  if (!damage) return damage.error();
  session->damageEvent_ = damage.value();

  const CapturePlan& p = session->plan_;
  // A scaled picture is made from one grab at a time: one segment does.
  auto grabber = AreaGrabber::create(c, screen, p.area, p.scales() ? 1 : static_cast<std::size_t>(p.queueDepth));
  if (!grabber) return grabber.error();
  session->grabber_ = std::move(grabber).value();

  if (p.scales()) {
    auto scaler = PictureScaler::create(p.area.width, p.area.height, p.width, p.height);
    if (!scaler) return scaler.error();
    session->scaler_ = std::move(scaler).value();
    session->scaledStride_ = alignedStride(p.width);
    const std::size_t size = static_cast<std::size_t>(session->scaledStride_) * static_cast<std::size_t>(p.height);
    for (int i = 0; i < p.queueDepth; ++i) {
      std::shared_ptr<std::uint8_t> bytes(static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size)),
                                          FreeDeleter{});
      if (!bytes) return Error{"capture", ENOMEM, "There is not enough memory for the scaled pictures."};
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

Status X11CaptureSession::readDamage() {
  xcb_connection_t* c = connection_.connection.get();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    if (!damageEvent_ || (event->response_type & 0x7f) != *damageEvent_) continue;
    const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(*event);
    damage_.damaged({notify.area.x, notify.area.y, notify.area.width, notify.area.height},
                    event->full_sequence);
  }
  if (xcb_connection_has_error(c)) return connectionLost(c);
  return std::nullopt;
}

Result<std::optional<SampleBuffer>> X11CaptureSession::next() {
  if (Status lost = readDamage()) return *lost;
  if (damageEvent_ && !damage_.changed()) {
    SampleBuffer idle;
    idle.presentationTime = hostSeconds();
    idle.status = FrameStatus::idle;
    return std::optional(std::move(idle));
  }
  // Every picture is still held: skip this one, as a stream whose queue is
  // exhausted does. The change stays noted for the next grab.
  BufferPool::Loan loan = pool_.lend();
  if (!loan) return std::optional<SampleBuffer>();
  auto picture = takePicture(std::move(loan));
  if (!picture) return picture.error();
  return std::optional(std::move(picture).value());
}

Result<SampleBuffer> X11CaptureSession::takePicture(BufferPool::Loan loan) {
  // What keeps a picture's bytes, and its place in the pool while it is held.
  struct Held {
    BufferPool::Loan loan;
    std::shared_ptr<const void> bytes;
  };
  const std::size_t slot = *loan;
  auto grab = grabber_->grab(scaler_ ? 0 : slot);
  if (!grab) return grab.error();
  SampleBuffer sample;
  sample.presentationTime = hostSeconds();
  sample.status = FrameStatus::complete;
  damage_.pictureTaken(grab->sequence);

  auto buffer = std::make_shared<PixelBuffer>();
  buffer->width = plan_.width;
  buffer->height = plan_.height;
  if (scaler_) {
    std::uint8_t* bytes = scaled_[slot].get();
    if (Status failed = scaler_->scale(grab->bytes, grab->stride, bytes, scaledStride_)) return *failed;
    buffer->bytes = bytes;
    buffer->stride = scaledStride_;
    buffer->storage = std::make_shared<Held>(Held{std::move(loan), scaled_[slot]});
  } else {
    buffer->bytes = grab->bytes;
    buffer->stride = grab->stride;
    buffer->storage = std::make_shared<Held>(Held{std::move(loan), std::move(grab->storage)});
  }
  sample.pixelBuffer = std::move(buffer);
  return sample;
}

}  // namespace vesk
