#pragma once
// Reads one area of a drawable of the screen (the root window, or a pixmap of
// the root's depth) as 32-bit BGRA pictures (the fourth byte
// is padding; the pointer is never in them): by MIT-SHM into shared-memory
// segments where the server can share memory with us, else by plain GetImage
// replies, as for a remote display.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "capture/capture_plan.h"
#include "platform/x11/shared_memory.h"

namespace vesk {

// The pixels of one grab.
struct Grab {
  const std::uint8_t* bytes = nullptr;
  int stride = 0;                       // bytes from one row to the next
  std::shared_ptr<const void> storage;  // keeps the bytes
  std::uint32_t sequence = 0;           // the request that read them
};

class AreaGrabber {
 public:
  // A grabber of area (pixels of source, a drawable of screen) with up to
  // `segments` shared-memory segments. The first segment is warmed up now;
  // warmUp() does the others piece by piece. The first use of a page costs
  // the X server and us a page fault, which adds tens of milliseconds to the
  // first grab into a segment: warmed segments take none. Fails when the
  // connection breaks, the area cannot be read or the screen's pixels are
  // not 32-bit BGR.
  static Result<std::unique_ptr<AreaGrabber>> create(xcb_connection_t* c,
                                                     const xcb_screen_t& screen,
                                                     xcb_drawable_t source, PixelRect area,
                                                     std::size_t segments);

  bool sharesMemory() const { return !segments_.empty(); }

  // Whether a grab into `segment` is as quick as any later one (always
  // without shared memory).
  bool ready(std::size_t segment) const { return !sharesMemory() || segment < warmed_; }

  // Warms the next rows of the lowest segment not yet ready, until `wanted`
  // segments are: a few milliseconds of work for us and the X server, so that
  // it fits between two grabs. A warmed segment's pages stay resident, so
  // only the segments that may be used soon are warmed.
  Status warmUp(std::size_t wanted);
  // Whether warmUp(wanted) has anything left to do.
  bool warming(std::size_t wanted) const { return warmed_ < std::min(wanted, segments_.size()); }

  // Reads the area now: into `segment` when sharing memory (nobody may be
  // reading that segment), else into a reply of its own.
  Result<Grab> grab(std::size_t segment);

 private:
  struct Segment {
    std::shared_ptr<SharedMemory> memory;  // also held by the pictures read into it
    std::unique_ptr<ShmAttachment> attachment;
  };

  AreaGrabber(xcb_connection_t* c, xcb_drawable_t source, PixelRect area)
      : connection_(c), source_(source), area_(area) {}
  // False when the server cannot share memory with us; an error when the connection broke.
  Result<bool> shareMemory(std::size_t segments);
  Result<Grab> grabShared(std::size_t segment);
  Result<Grab> grabPlain();
  // Reads `rows` rows of the area from `row` on into their place in `segment`.
  Status grabRows(std::size_t segment, int row, int rows);

  xcb_connection_t* connection_;  // outlives the grabber
  const xcb_drawable_t source_;
  const PixelRect area_;
  std::vector<Segment> segments_;
  std::size_t warmed_ = 0;  // segments [0, warmed_) are ready
  int warmedRows_ = 0;      // of segment warmed_
};

}  // namespace vesk
