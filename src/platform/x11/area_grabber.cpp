/*
 * Reads a rectangle of an X drawable, through MIT-SHM segments when the server can attach them and
 * through plain GetImage replies otherwise. create() checks the pixel format, chooses the path and
 * fills segment 0; warmUp() then fills further segments strip by strip, which spreads the cost of
 * touching their pages first. grab() follows the path chosen at creation, and its result carries
 * the owner of the bytes along with them.
 */
#include "platform/x11/area_grabber.h"

#include <algorithm>
#include <string>

#include "platform/x11/x11_connection.h"

namespace vesk {
namespace {

// The screen names its root visual by id only, while the colour masks stand in the visual's own
// entry, so the depths are searched for it. Null when none lists the id.
const xcb_visualtype_t* rootVisual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) return visuals.data;
    }
  }
  return nullptr;
}

// Depth and storage size can differ: pixels of depth 24 are commonly kept in 32 bits. A depth the
// server does not list gives 0, which fails the check for 32.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data->bits_per_pixel;
  }
  return 0;
}

// Grabs are handed on as BGRA bytes without conversion, so the screen must
// keep its pixels that way: 32 bits each, blue in the lowest byte.
Status checkBgrPixels(xcb_connection_t* c, const xcb_screen_t& screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_visualtype_t* visual = rootVisual(screen);
  // The masks describe a pixel as a number, so the byte order counts too: 0x00RRGGBB lies in
  // memory as BB GG RR 00 only when the least significant byte comes first.
  const bool bgr = visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                   visual->blue_mask == 0xff && bitsPerPixel(setup, screen.root_depth) == 32 &&
                   setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  if (bgr) return std::nullopt;
  return Error{"The X screen keeps its pixels in a form other than 32-bit BGR (depth " +
               std::to_string(screen.root_depth) + "), which cannot be captured."};
}

// The error may be null, which is what a broken connection leaves behind, so that case is settled
// before error_code is read. The caller keeps ownership of the error.
Error grabFailed(xcb_connection_t* c, const xcb_generic_error_t* error) {
  if (xcb_connection_has_error(c) || !error) return connectionLost(c);
  return Error{"The X server could not read the filmed area (X error " +
               std::to_string(error->error_code) + "); the screen may have changed."};
}

// What one warmUp() touches: about 5 ms of page faults for the X server on a
// loaded two-core machine.
constexpr std::size_t kWarmUpBytes = std::size_t{1} << 20;

std::size_t bytesOf(const PixelRect& area) {
  return static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
}

}  // namespace

Result<std::unique_ptr<AreaGrabber>> AreaGrabber::create(xcb_connection_t* c,
                                                         const xcb_screen_t& screen,
                                                         xcb_drawable_t source, PixelRect area,
                                                         std::size_t segments) {
  if (Status unfit = checkBgrPixels(c, screen)) return *unfit;
  std::unique_ptr<AreaGrabber> grabber(new AreaGrabber(c, source, area));
  auto shared = grabber->shareMemory(segments);
  // Only an error ends creation here. A value of false is no failure: the grabber goes on with
  // plain requests.
  if (!shared) return shared.error();
  // The first picture goes into the first segment right after this.
  if (grabber->sharesMemory()) {
    grabber->segments_[0].memory->prefault(0, bytesOf(area));
    if (Status failed = grabber->grabRows(0, 0, area.height)) return *failed;
    grabber->warmed_ = 1;
  }
  return grabber;
}

// Each call reads one strip and keeps its place in warmedRows_. At a width of 1920 a row takes
// 7680 bytes, so 1048576 / 7680 gives 136 rows; a height of 1080 needs eight calls, the last for
// 128 rows.
Status AreaGrabber::warmUp(std::size_t wanted) {
  if (!warming(wanted)) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(area_.width) * 4;
  const int rows =
      std::min(area_.height - warmedRows_, std::max(1, static_cast<int>(kWarmUpBytes / stride)));
  segments_[warmed_].memory->prefault(static_cast<std::size_t>(warmedRows_) * stride,
                                      static_cast<std::size_t>(rows) * stride);
  // A failed strip leaves warmedRows_ as it was, so the next call would start at the same row.
  if (Status failed = grabRows(warmed_, warmedRows_, rows)) return failed;
  warmedRows_ += rows;
  // warmed_ counts the segments filled whole and is also the index of the next to fill, so it
  // moves on only after the last row.
  if (warmedRows_ == area_.height) {
    ++warmed_;
    warmedRows_ = 0;
  }
  return std::nullopt;
}

// Tells three outcomes apart: true when all segments are attached, false when the plain path must
// serve, and an error when the connection is lost.
Result<bool> AreaGrabber::shareMemory(std::size_t segments) {
  xcb_connection_t* c = connection_;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (xcb_connection_has_error(c)) return connectionLost(c);
  if (!shm || !shm->present) return false;
  XcbReply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!version) {
    if (xcb_connection_has_error(c)) return connectionLost(c);
    return false;
  }
  // Gathered in a local list, so a failure at a later segment leaves segments_ untouched: either
  // all of them are shared or none.
  std::vector<Segment> made;
  for (std::size_t i = 0; i < segments; ++i) {
    auto memory = SharedMemory::create(bytesOf(area_));
    // Out of shared memory is no reason to stop: the plain requests still work.
    if (!memory) return false;
    auto attachment = ShmAttachment::attach(c, *memory.value());
    if (!attachment) {
      if (xcb_connection_has_error(c)) return attachment.error();
      // A server on another host, or in another IPC namespace, sees other segments.
      return false;
    }
    memory.value()->release();
    made.push_back({std::move(memory).value(), std::move(attachment).value()});
  }
  segments_ = std::move(made);
  return true;
}

// The segment index matters only with shared memory; the plain path ignores it.
Result<Grab> AreaGrabber::grab(std::size_t segment) {
  return sharesMemory() ? grabShared(segment) : grabPlain();
}

// The server writes the pixels before it replies, so waiting for the reply makes the bytes
// complete. The Grab shares ownership of the memory, but another grab into the same segment
// overwrites the picture.
Result<Grab> AreaGrabber::grabShared(std::size_t segment) {
  xcb_connection_t* c = connection_;
  const Segment& target = segments_.at(segment);
  const auto cookie = xcb_shm_get_image(
      c, source_, static_cast<std::int16_t>(area_.x), static_cast<std::int16_t>(area_.y),
      static_cast<std::uint16_t>(area_.width), static_cast<std::uint16_t>(area_.height), ~0u,
      XCB_IMAGE_FORMAT_Z_PIXMAP, target.attachment->id(), 0);
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
  XcbReply<xcb_generic_error_t> failed(error);
  if (!reply) return grabFailed(c, failed.get());
  return Grab{target.memory->bytes(), area_.width * 4, target.memory, cookie.sequence};
}

Status AreaGrabber::grabRows(std::size_t segment, int row, int rows) {
  xcb_connection_t* c = connection_;
  // The strip lands where a whole grab would put it: row 136 at a width of 1920 starts at byte
  // 1044480.
  const auto offset = static_cast<std::uint32_t>(static_cast<std::size_t>(row) *
                                                 static_cast<std::size_t>(area_.width) * 4);
  const auto cookie = xcb_shm_get_image(
      c, source_, static_cast<std::int16_t>(area_.x), static_cast<std::int16_t>(area_.y + row),
      static_cast<std::uint16_t>(area_.width), static_cast<std::uint16_t>(rows), ~0u,
      XCB_IMAGE_FORMAT_Z_PIXMAP, segments_.at(segment).attachment->id(), offset);
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
  XcbReply<xcb_generic_error_t> failed(error);
  if (!reply) return grabFailed(c, failed.get());
  return std::nullopt;
}

Result<Grab> AreaGrabber::grabPlain() {
  xcb_connection_t* c = connection_;
  const auto cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source_, static_cast<std::int16_t>(area_.x),
                    static_cast<std::int16_t>(area_.y), static_cast<std::uint16_t>(area_.width),
                    static_cast<std::uint16_t>(area_.height), ~0u);
  xcb_generic_error_t* error = nullptr;
  // The pixels lie inside the reply itself, so the Grab holds the reply to keep them alive. xcb
  // allocates replies with malloc, hence the deleter.
  std::shared_ptr<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &error),
                                               FreeDeleter{});
  XcbReply<xcb_generic_error_t> failed(error);
  if (!reply) return grabFailed(c, failed.get());
  // A shorter reply would let a reader of the full height run past its end.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytesOf(area_)) {
    return Error{"The X server sent a picture smaller than the filmed area."};
  }
  return Grab{xcb_get_image_data(reply.get()), area_.width * 4, reply, cookie.sequence};
}

}  // namespace vesk
