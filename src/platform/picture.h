#pragma once
// What a capture stream hands the recorder: pictures in memory, and the
// updates that carry them.

#include <cstdint>
#include <memory>

namespace vesk {

// One 32-bit BGRA picture (sRGB; on X11 the fourth byte is padding). The bytes
// stay valid for as long as anyone holds a reference: `keepAlive` owns
// whatever backs them, for example a shared-memory segment of the capture's
// pool, which is recycled only when the last reference is gone. Two
// references to the same picture are the same picture, so comparing
// references is sound.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least 4 × width
  const std::uint8_t* bytes = nullptr;
  std::shared_ptr<const void> keepAlive;
};

using PictureRef = std::shared_ptr<const Picture>;

// One delivery of a capture stream: a new picture, or word that the screen
// did not change up to `time`.
struct ScreenUpdate {
  double time = 0;     // seconds on the host clock (clock.h)
  PictureRef picture;  // null when nothing changed since the previous picture
};

}  // namespace vesk
